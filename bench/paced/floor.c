// The floor: the least a server can do on the same line. It answers the harness's exchanges
// with frames built once at start-up, one write per answer, no files, no trace, so that its
// turnaround is what the kernel, the pty (or the bridge) and the harness itself cost.
//
//   paced_floor DEVICE                  a serial device (the slave of a pty)
//   paced_floor --tcp PORT [--telnet]   a bridge on 127.0.0.1:PORT, raw or Telnet (RFC 2217
//                                       is refused: plain Telnet with IAC doubling is enough)
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "frame.h"
#include "names.h"

enum reply {
    R_EMPTY,
    R_TIME,
    R_OPEN_BLOCK,
    R_RECORD,
    R_BLOCK,
    R_NAME,
    R_ZERO,
    R_SHEET_END,
    R_CELL,
    R_COUNT
};

struct wire {
    unsigned char bytes[2 * FRAME_MAX];
    size_t len;
};

static struct wire replies[R_COUNT][8], acks[8], connect_frame;
static int telnet;

static void make(struct wire* w, int type, int seq, const unsigned char* p, size_t len) {
    unsigned char raw[FRAME_MAX];
    const size_t n = frame_build(type, seq, p, len, raw);
    w->len = 0;
    for (size_t i = 0; i < n; ++i) {
        w->bytes[w->len++] = raw[i];
        if (telnet && raw[i] == 0xFF) w->bytes[w->len++] = 0xFF;
    }
}

static void precompute(void) {
    unsigned char block[255], open_block[3] = {0xFF, 0xF9, 128 + 3}, cell[3 + CELL_TEXT_LEN];
    const unsigned char zero = 0, sheet_end[2] = {254, 0};
    memset(block, 'b', sizeof block);
    cell[0] = 0;
    cell[1] = 0;
    cell[2] = 34;
    memcpy(cell + 3, CELL_TEXT, CELL_TEXT_LEN);
    const struct {
        const void* p;
        size_t len;
    } payload[R_COUNT] = {
        [R_EMPTY] = {"", 0},
        [R_TIME] = {"2026-01-01 00:00:00", 19},
        [R_OPEN_BLOCK] = {open_block, 3},
        [R_RECORD] = {RECORD_TEXT, RECORD_LEN},
        [R_BLOCK] = {block, sizeof block},
        [R_NAME] = {LIST_NAME_SAMPLE, LIST_NAME_LEN},
        [R_ZERO] = {&zero, 1},
        [R_SHEET_END] = {sheet_end, 2},
        [R_CELL] = {cell, sizeof cell},
    };
    for (int seq = 0; seq < 8; ++seq) {
        make(&acks[seq], FRAME_ACK, seq, NULL, 0);
        for (int r = 0; r < R_COUNT; ++r)
            make(&replies[r][seq], FRAME_DATA, seq, payload[r].p, payload[r].len);
    }
    make(&connect_frame, FRAME_CONNECT, 0, NULL, 0);
}

// What the open request is, as far as the answers need to know.
static struct {
    char service[8];
    int open_type;  // FTRAN: the file type of the last OPEN; FILE: its kind
    int to_pc;      // PLAN: the Organiser sends the sheet
    int plan_step;
} req;

static int is(const struct frame* f, const char* name) {
    return f->len == strlen(name) && memcmp(f->payload, name, f->len) == 0;
}

static enum reply answer(const struct frame* f) {
    static const char* const services[] = {"TIME", "FTRAN", "FILE", "PLAN"};
    for (size_t i = 0; i < sizeof services / sizeof services[0]; ++i) {
        if (is(f, services[i])) {
            snprintf(req.service, sizeof req.service, "%s", services[i]);
            req.plan_step = 0;
            return i == 0 ? R_TIME : R_EMPTY;
        }
    }
    const int cmd = f->len > 0 ? f->payload[0] : -1;
    if (strcmp(req.service, "PLAN") == 0) {
        if (req.plan_step++ == 0) {
            req.to_pc = cmd >= 128;
            return R_ZERO;
        }
        if (!req.to_pc) return R_CELL;
        return cmd == 254 && f->len == 1 ? R_SHEET_END : R_ZERO;
    }
    const int ftran = strcmp(req.service, "FTRAN") == 0;
    switch (cmd) {
        case 0:
            req.open_type = f->len > 2 ? f->payload[2] : 0;
            return ftran && f->payload[1] == 0 && req.open_type >= 2 ? R_OPEN_BLOCK : R_EMPTY;
        case 3:
            if (!ftran) return R_NAME;
            return req.open_type == 0 ? R_RECORD : R_BLOCK;
        default:
            return R_EMPTY;
    }
}

static int fd = -1;
static int send_seq = 1;

static void put(const struct wire* a, const struct wire* b) {
    unsigned char out[4 * FRAME_MAX];
    size_t n = 0;
    memcpy(out + n, a->bytes, a->len);
    n += a->len;
    if (b) {
        memcpy(out + n, b->bytes, b->len);
        n += b->len;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, out + done, n - done);
        if (w > 0) {
            done += (size_t)w;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p = {.fd = fd, .events = POLLOUT};
            poll(&p, 1, 100);
        } else {
            exit(0);
        }
    }
}

static void handle(const struct frame* f) {
    switch (f->type) {
        case FRAME_CONNECT:
            send_seq = 1;
            put(&acks[0], NULL);
            break;
        case FRAME_DISCON:
            memset(&req, 0, sizeof req);
            put(&connect_frame, NULL);
            break;
        case FRAME_ACK:
            if (f->seq == send_seq) send_seq = (send_seq + 1) & 7;
            break;
        case FRAME_DATA:
            put(&acks[f->seq], &replies[answer(f)][send_seq]);
            break;
        default:
            break;
    }
}

// Telnet on the way in: data bytes pass, IAC IAC is one 0xFF, every option is refused.
static size_t untelnet(unsigned char* buf, size_t len) {
    static int state;  // 0 data, 1 after IAC, 2 after IAC DO/DONT/WILL/WONT, 3 in SB, 4 IAC in SB
    static int verb;
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = buf[i];
        switch (state) {
            case 0:
                if (c == 0xFF)
                    state = 1;
                else
                    buf[out++] = c;
                break;
            case 1:
                if (c == 0xFF) {
                    buf[out++] = c;
                    state = 0;
                } else if (c >= 251 && c <= 254) {
                    verb = c;
                    state = 2;
                } else {
                    state = c == 250 ? 3 : 0;
                }
                break;
            case 2: {
                const unsigned char no[3] = {0xFF, verb == 253 ? 252 : 254, c};
                if (verb == 253 || verb == 251) {
                    if (write(fd, no, 3) < 0) exit(0);
                }
                state = 0;
                break;
            }
            case 3:
                if (c == 0xFF) state = 4;
                break;
            default:
                state = c == 240 ? 0 : 3;
                break;
        }
    }
    return out;
}

static int open_device(const char* path) {
    const int d = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (d >= 0 && tcgetattr(d, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(d, TCSANOW, &t);
    }
    return d;
}

static int open_tcp(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return -1;
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

int main(int argc, char** argv) {
    int tcp = 0;
    if (argc >= 3 && strcmp(argv[1], "--tcp") == 0) {
        tcp = 1;
        telnet = argc >= 4 && strcmp(argv[3], "--telnet") == 0;
        fd = open_tcp(atoi(argv[2]));
    } else if (argc == 2) {
        fd = open_device(argv[1]);
    } else {
        fprintf(stderr, "usage: paced_floor DEVICE | --tcp PORT [--telnet]\n");
        return 64;
    }
    if (fd < 0) {
        perror("paced_floor");
        return 1;
    }
    precompute();
    put(&connect_frame, NULL);
    unsigned char buf[8192];
    size_t n = 0;
    for (;;) {
        struct pollfd p = {.fd = fd, .events = POLLIN};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return 1;
        if (n == sizeof buf) n = 0;
        ssize_t got = read(fd, buf + n, sizeof buf - n);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return 0;
        if (got < 0) continue;
        if (tcp) {
            // Acknowledge at once: the bridge holds its next small packet until we do.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        if (telnet) got = (ssize_t)untelnet(buf + n, (size_t)got);
        n += (size_t)got;
        for (;;) {
            const size_t skip = frame_skip_to_header(buf, n);
            memmove(buf, buf + skip, n - skip);
            n -= skip;
            const size_t end = n >= 3 ? frame_end(buf, n) : 0;
            if (end == 0) break;
            struct frame f;
            frame_parse(buf, end, &f);
            handle(&f);
            memmove(buf, buf + end, n - end);
            n -= end;
        }
    }
}
