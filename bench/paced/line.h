#ifndef PACED_LINE_H
#define PACED_LINE_H
// The Organiser's end of a 9600-baud line, played over the master of a pseudo-terminal whose
// other end the server (or the bridge) holds. A pty carries bytes at once, so the harness
// makes the wire's time itself, in both directions:
// - outgoing, byte k of a frame is written at start + (k+1) byte times (ten bits at 9600 baud:
//   1/960 s), the moment its stop bit would have arrived, each to an absolute deadline;
// - incoming, each byte is stamped when it is read, and the time it would have finished
//   crossing the wire is modelled: a byte starts when it was written or when the line is free,
//   whichever is later, and takes one byte time. A frame has arrived when its last byte has.
// Waiting is ppoll() with a time-out; nothing spins on the descriptor.
#include <stddef.h>
#include <stdint.h>

#include "clock.h"
#include "frame.h"

// One byte time at 9600 baud, 8N1: 1/960 s.
#define BYTE_NS (NS_PER_S / 960)
// Byte k (from 0) of a transmission that starts at start has crossed the wire at this time.
int64_t line_byte_done(int64_t start, size_t k);

#define LINE_BUF 8192

struct line {
    int fd;
    unsigned char rx[LINE_BUF];
    int64_t seen[LINE_BUF];  // when each buffered byte was read
    int64_t done[LINE_BUF];  // when it would have finished crossing the wire
    size_t n;
    int64_t in_free;   // the incoming line is busy until then
    int64_t out_free;  // our own transmission ends then
    int failed;        // the descriptor failed (the server went away)
};

// A frame the server sent, with its times.
struct rx_frame {
    struct frame f;
    size_t wire_len;
    int64_t first_seen, last_seen;  // read from the descriptor
    int64_t arrived;                // its last byte crossed the modelled wire
};

void line_init(struct line* l, int fd);

// Sends wire bytes paced, starting when the line is free (or now, if later); returns the time
// just before the last byte was written (when the far end could first see the whole frame).
int64_t line_send(struct line* l, const unsigned char* bytes, size_t len);

// The next complete frame within the deadline; 0 on time-out or failure.
int line_recv(struct line* l, int64_t deadline, struct rx_frame* out);

// Drops what has come so far and what comes within ms.
void line_drain(struct line* l, int ms);

#endif
