#define _GNU_SOURCE  // ppoll
#include "line.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "clock.h"

int64_t line_byte_done(int64_t start, size_t k) {
    // Exact per byte, so that 960 bytes take exactly one second.
    return start + (int64_t)((k + 1) * (uint64_t)NS_PER_S / 960);
}

void line_init(struct line* l, int fd) {
    memset(l, 0, sizeof *l);
    l->fd = fd;
}

int64_t line_send(struct line* l, const unsigned char* bytes, size_t len) {
    const int64_t now = clock_now();
    const int64_t start = l->out_free > now ? l->out_free : now;
    int64_t last = now;
    for (size_t k = 0; k < len; ++k) {
        const int64_t due = line_byte_done(start, k);
        clock_sleep_until(due);
        if (k + 1 == len) last = clock_now();
        while (write(l->fd, bytes + k, 1) < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                struct pollfd p = {.fd = l->fd, .events = POLLOUT};
                poll(&p, 1, 10);
                continue;
            }
            l->failed = 1;
            return last;
        }
    }
    l->out_free = line_byte_done(start, len - 1);
    return last;
}

// Reads what is there; 0 when nothing came within timeout_ns.
static int line_fill(struct line* l, int64_t timeout_ns) {
    struct pollfd p = {.fd = l->fd, .events = POLLIN};
    struct timespec ts = {.tv_sec = timeout_ns / NS_PER_S, .tv_nsec = timeout_ns % NS_PER_S};
    const int r = ppoll(&p, 1, &ts, NULL);
    if (r <= 0) return 0;
    if (l->n == LINE_BUF) l->n = 0;  // garbage without frames: start again
    const ssize_t got = read(l->fd, l->rx + l->n, LINE_BUF - l->n);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) l->failed = 1;
        return 0;
    }
    const int64_t now = clock_now();
    for (ssize_t i = 0; i < got; ++i) {
        const int64_t begin = l->in_free > now ? l->in_free : now;
        l->in_free = begin + BYTE_NS;
        l->seen[l->n] = now;
        l->done[l->n] = l->in_free;
        ++l->n;
    }
    return 1;
}

static void line_consume(struct line* l, size_t count) {
    memmove(l->rx, l->rx + count, l->n - count);
    memmove(l->seen, l->seen + count, (l->n - count) * sizeof l->seen[0]);
    memmove(l->done, l->done + count, (l->n - count) * sizeof l->done[0]);
    l->n -= count;
}

int line_recv(struct line* l, int64_t deadline, struct rx_frame* out) {
    for (;;) {
        line_consume(l, frame_skip_to_header(l->rx, l->n));
        const size_t end = l->n >= 3 ? frame_end(l->rx, l->n) : 0;
        if (end > 0) {
            frame_parse(l->rx, end, &out->f);
            out->wire_len = end;
            out->first_seen = l->seen[0];
            out->last_seen = l->seen[end - 1];
            out->arrived = l->done[end - 1];
            line_consume(l, end);
            return 1;
        }
        const int64_t left = deadline - clock_now();
        if (left <= 0 || l->failed) return 0;
        line_fill(l, left);
    }
}

void line_drain(struct line* l, int ms) {
    // Whatever waits in the pty now, however old, comes in at once; it must not count as
    // bytes still crossing the wire.
    const int64_t end = clock_now() + (int64_t)ms * 1000000;
    while (!l->failed && line_fill(l, 0)) l->n = 0;
    int64_t left;
    while ((left = end - clock_now()) > 0 && !l->failed) line_fill(l, left);
    l->n = 0;
    l->in_free = 0;
}
