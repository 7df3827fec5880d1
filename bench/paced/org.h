#ifndef PACED_ORG_H
#define PACED_ORG_H
// The Organiser's side of the link protocol on a paced line: it asks for the link, sends one
// DATA at a time and acknowledges the server's, and times every exchange.
#include <stddef.h>
#include <stdint.h>

#include "line.h"

struct org {
    struct line line;
    int send_seq;     // of our next DATA
    const char* why;  // what went wrong, for the message
};

// One request and its answer: our DATA, the server's ACK and its reply (DATA or DISCON), our ACK
// of a DATA reply.
struct exchange {
    int64_t start;     // our DATA's first byte starts
    int64_t req_end;   // its last byte was written
    int64_t ack_seen;  // the server's ACK was read whole
    int64_t ack_arrived;
    int64_t reply_seen;  // the reply was read whole
    int64_t end;         // our ACK of the reply has crossed the wire
    size_t req_bytes, ack_bytes, reply_bytes, our_ack_bytes;
    int reply_type;  // FRAME_DATA or FRAME_DISCON
    unsigned char reply[PAYLOAD_MAX];
    size_t reply_len;
};

void org_init(struct org* o, int fd);
// CONNECT (repeated every 500 ms) until the server answers ACK 0; 1 when linked.
int org_link(struct org* o, int timeout_ms);
// DISCON, then waits for the server to seek the link again (its CONNECT) so that a new CONNECT
// of ours is not swallowed by its taking the old link down.
void org_disconnect(struct org* o);
// 1 when the server answered with DATA; 0 on a DISCON, a time-out or a lost link (o->why says).
int org_exchange(struct org* o, const unsigned char* payload, size_t len, struct exchange* x);
// The same for a text payload.
int org_ask(struct org* o, const char* text, struct exchange* x);

#endif
