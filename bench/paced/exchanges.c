#include "exchanges.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "clock.h"
#include "names.h"

const char* const kind_names[K_COUNT] = {"ack",   "time", "record", "block",
                                         "write", "list", "plan",   "plan-out"};
const char* const kind_titles[K_COUNT] = {
    "ACK of DATA",      "TIME",         "FTRAN READ 20 B", "FTRAN READ 255 B",
    "FTRAN WRITE 20 B", "FILE listing", "PLAN cell in",    "PLAN cell out"};

static void record(struct samples* s, enum kind kind, const struct exchange* x) {
    const double all = (double)(x->req_bytes + x->ack_bytes + x->reply_bytes + x->our_ack_bytes);
    samples_add(&s[kind], x->reply_seen - x->req_end, all * BYTE_NS, (double)(x->end - x->start));
    samples_add(&s[K_ACK], x->ack_seen - x->req_end,
                (double)(x->req_bytes + x->ack_bytes) * BYTE_NS,
                (double)(x->ack_arrived - x->start));
}

// A request whose reply must be DATA of the given length (-1: any).
static int ask(struct org* o, const unsigned char* p, size_t len, int want, struct exchange* x) {
    if (!org_exchange(o, p, len, x)) return 0;
    if (want >= 0 && x->reply_len != (size_t)want) {
        static char why[96];
        snprintf(why, sizeof why, "a reply of %zu bytes where %d were due", x->reply_len, want);
        o->why = why;
        return 0;
    }
    return 1;
}

// A command of FTRAN or FILE: the code byte, two option bytes (when >= 0), then text.
static size_t command(unsigned char* out, int code, int a, int b, const char* text) {
    size_t n = 0;
    out[n++] = (unsigned char)code;
    if (a >= 0) out[n++] = (unsigned char)a;
    if (b >= 0) out[n++] = (unsigned char)b;
    const size_t t = strlen(text);
    memcpy(out + n, text, t);
    return n + t;
}

static int timed(struct org* o, enum kind kind, int count, const unsigned char* p, size_t len,
                 int want, struct samples* s) {
    for (int i = 0; i < count; ++i) {
        struct exchange x;
        if (!ask(o, p, len, want, &x)) return 0;
        record(s, kind, &x);
    }
    return 1;
}

static int plan(struct org* o, int count, struct samples* s) {
    struct exchange x;
    unsigned char p[PAYLOAD_MAX];
    if (count > 26 * 99) count = 26 * 99;
    if (!org_ask(o, "PLAN", &x)) return 0;
    size_t n = command(p, 130, -1, -1, "SHEET");
    const unsigned char size[2] = {26, 99}, end = 254;
    if (!ask(o, p, n, 1, &x) || !ask(o, size, 2, 1, &x)) return 0;
    for (int i = 0; i < count; ++i) {
        n = command(p, i % 26, i / 26, 34, CELL_TEXT);
        if (!ask(o, p, n, 1, &x)) return 0;
        record(s, K_PLAN_IN, &x);
    }
    if (!ask(o, &end, 1, 2, &x)) return 0;
    // The request stays open after a sheet: a new link for the way back.
    org_disconnect(o);
    if (!org_link(o, 5000) || !org_ask(o, "PLAN", &x)) return 0;
    n = command(p, 2, -1, -1, "SHEET");
    if (!ask(o, p, n, 1, &x)) return 0;
    const unsigned char next = 0;
    return timed(o, K_PLAN_OUT, count, &next, 1, 3 + CELL_TEXT_LEN, s);
}

int exchanges_run(struct org* o, enum kind kind, int count, struct samples* s) {
    struct exchange x;
    unsigned char p[PAYLOAD_MAX];
    const unsigned char read255[2] = {3, 255};
    size_t n;
    int ok = 0;
    if (!org_link(o, 5000)) return 0;
    switch (kind) {
        case K_ACK:
        case K_PLAN_OUT:
            ok = 1;  // measured with the others
            break;
        case K_TIME:
            ok = timed(o, K_TIME, count, (const unsigned char*)"TIME", 4, 19, s);
            break;
        case K_RECORD:
            n = command(p, 0, 0, 0, RECORD_NAME);
            ok = org_ask(o, "FTRAN", &x) && ask(o, p, n, 0, &x) &&
                 timed(o, K_RECORD, count, read255, 2, RECORD_LEN, s);
            break;
        case K_BLOCK:
            if (count > 257) count = 257;
            n = command(p, 0, 0, 3, BLOCK_NAME);
            ok = org_ask(o, "FTRAN", &x) && ask(o, p, n, 3, &x) &&
                 timed(o, K_BLOCK, count, read255, 2, 255, s);
            break;
        case K_WRITE: {
            unsigned char w[PAYLOAD_MAX];
            const size_t wn = command(w, 2, -1, -1, RECORD_TEXT);
            n = command(p, 0, 1, 0, "UPLOAD.TXT");
            ok = org_ask(o, "FTRAN", &x) && ask(o, p, n, 0, &x) &&
                 timed(o, K_WRITE, count, w, wn, 0, s);
            break;
        }
        case K_LIST:
            n = command(p, 0, 0, 3, LIST_FOLDER "\\*");
            ok = org_ask(o, "FILE", &x) && ask(o, p, n, 0, &x) &&
                 timed(o, K_LIST, count, read255, 2, LIST_NAME_LEN, s);
            break;
        case K_PLAN_IN:
            ok = plan(o, count, s);
            break;
        case K_COUNT:
            break;
    }
    org_disconnect(o);
    return ok;
}

int exchanges_upload(struct org* o, pid_t server, int blocks, struct upload* u) {
    struct exchange x;
    unsigned char p[PAYLOAD_MAX];
    memset(u, 0, sizeof *u);
    if (!org_link(o, 5000) || !org_ask(o, "TIME", &x)) return 0;
    // Idle: linked, after a first request, with nothing moving for a second.
    clock_sleep_until(clock_now() + NS_PER_S);
    pstat_read(server, &u->idle);
    size_t n = command(p, 0, 1, 3, "UPLOAD");
    if (!org_ask(o, "FTRAN", &x) || !ask(o, p, n, 0, &x)) return 0;
    p[0] = 2;
    memset(p + 1, 'u', 255);
    pstat_read(server, &u->before);
    for (int i = 0; i < blocks; ++i) {
        if (!ask(o, p, 256, 0, &x)) return 0;
        const double all = (double)(x.req_bytes + x.ack_bytes + x.reply_bytes + x.our_ack_bytes);
        samples_add(&u->turn, x.reply_seen - x.req_end, all * BYTE_NS, (double)(x.end - x.start));
        u->wire_bytes_in += (double)(x.req_bytes + x.our_ack_bytes);
        u->payload_bytes += 255;
        if (i == blocks / 2) pstat_read(server, &u->during);
    }
    // The last ACK has been written; let the server read it before the figures are taken.
    clock_sleep_until(o->line.out_free + 20 * 1000000);
    pstat_read(server, &u->after);
    const unsigned char close_cmd = 1;
    ask(o, &close_cmd, 1, 0, &x);
    org_disconnect(o);
    return 1;
}

int exchanges_list_folder(struct org* o, const char* folder, int64_t* ns) {
    struct exchange x;
    unsigned char p[PAYLOAD_MAX];
    char pattern[64];
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    const size_t n = command(p, 0, 0, 3, pattern);
    const unsigned char close_cmd = 1;
    if (!org_link(o, 5000) || !org_ask(o, "FILE", &x) || !ask(o, p, n, 0, &x)) return 0;
    *ns = x.reply_seen - x.req_end;
    const int ok = ask(o, &close_cmd, 1, 0, &x);
    org_disconnect(o);
    return ok;
}

int exchanges_lookup(struct org* o, const char* name, int64_t* ns) {
    struct exchange x;
    unsigned char p[PAYLOAD_MAX];
    const size_t n = command(p, 0, 0, 0, name);
    if (!org_link(o, 5000) || !org_ask(o, "FTRAN", &x)) return 0;
    const int ok = ask(o, p, n, 0, &x);
    *ns = x.reply_seen - x.req_end;
    org_disconnect(o);
    return ok;
}
