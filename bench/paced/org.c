#include "org.h"

#include <stdio.h>
#include <string.h>

#include "clock.h"

#define FRAME_TIMEOUT_NS (3 * NS_PER_S)

void org_init(struct org* o, int fd) {
    memset(o, 0, sizeof *o);
    line_init(&o->line, fd);
    o->send_seq = 1;
}

static size_t send_frame(struct org* o, int type, int seq, const unsigned char* p, size_t len,
                         int64_t* last) {
    unsigned char wire[FRAME_MAX];
    const size_t n = frame_build(type, seq, p, len, wire);
    const int64_t t = line_send(&o->line, wire, n);
    if (last) *last = t;
    return n;
}

int org_link(struct org* o, int timeout_ms) {
    const int64_t end = clock_now() + (int64_t)timeout_ms * 1000000;
    line_drain(&o->line, 0);
    while (clock_now() < end && !o->line.failed) {
        send_frame(o, FRAME_CONNECT, 0, NULL, 0, NULL);
        const int64_t retry = clock_now() + NS_PER_S / 2;
        struct rx_frame r;
        while (line_recv(&o->line, retry < end ? retry : end, &r)) {
            if (r.f.type == FRAME_ACK && r.f.seq == 0) {
                o->send_seq = 1;
                return 1;
            }
        }
    }
    o->why = o->line.failed ? "the line failed while linking" : "no link";
    return 0;
}

void org_disconnect(struct org* o) {
    const unsigned char reason = 0;
    send_frame(o, FRAME_DISCON, 0, &reason, 1, NULL);
    const int64_t end = clock_now() + NS_PER_S;
    struct rx_frame r;
    while (line_recv(&o->line, end, &r)) {
        if (r.f.type == FRAME_CONNECT) break;
    }
}

int org_exchange(struct org* o, const unsigned char* payload, size_t len, struct exchange* x) {
    memset(x, 0, sizeof *x);
    const int64_t now = clock_now();
    x->start = o->line.out_free > now ? o->line.out_free : now;
    const int seq = o->send_seq;
    x->req_bytes = send_frame(o, FRAME_DATA, seq, payload, len, &x->req_end);
    o->send_seq = (seq + 1) & 7;
    int acked = 0;
    for (;;) {
        struct rx_frame r;
        if (!line_recv(&o->line, clock_now() + FRAME_TIMEOUT_NS, &r)) {
            o->why = o->line.failed ? "the line failed" : acked ? "no reply" : "no ACK";
            return 0;
        }
        if (r.f.type == FRAME_ACK && r.f.seq == seq && !acked) {
            acked = 1;
            x->ack_seen = r.last_seen;
            x->ack_arrived = r.arrived;
            x->ack_bytes = r.wire_len;
            continue;
        }
        if (r.f.type == FRAME_DATA || r.f.type == FRAME_DISCON) {
            x->reply_seen = r.last_seen;
            x->reply_bytes = r.wire_len;
            x->reply_type = r.f.type;
            x->reply_len = r.f.len;
            memcpy(x->reply, r.f.payload, r.f.len);
            if (!acked) x->ack_seen = x->ack_arrived = 0;
            if (r.f.type == FRAME_DISCON) {
                static char why[48];
                snprintf(why, sizeof why, "the server answered with DISCON %d",
                         r.f.len > 0 ? r.f.payload[0] : -1);
                o->why = why;
                return 0;
            }
            // The Organiser answers once the reply has crossed the wire.
            o->line.out_free = o->line.out_free > r.arrived ? o->line.out_free : r.arrived;
            x->our_ack_bytes = send_frame(o, FRAME_ACK, r.f.seq, NULL, 0, NULL);
            x->end = o->line.out_free;
            if (!acked) {
                o->why = "a reply without an ACK";
                return 0;
            }
            return 1;
        }
        if (r.f.type == FRAME_CONNECT) {
            o->why = "the server dropped the link";
            return 0;
        }
        // A damaged or stray frame: the real Organiser would ignore it too.
    }
}

int org_ask(struct org* o, const char* text, struct exchange* x) {
    return org_exchange(o, (const unsigned char*)text, strlen(text), x);
}
