#ifndef PACED_FRAME_H
#define PACED_FRAME_H
// Link frames as they cross the wire: SYN DLE STX, the body 0x01, control byte (type plus
// sequence number) and payload with every DLE doubled, DLE ETX, then the CRC-16/ARC of the
// unstuffed body, low byte first. Shared by the harness and the floor server.
#include <stddef.h>
#include <stdint.h>

enum { FRAME_ACK = 0x00, FRAME_DISCON = 0x08, FRAME_CONNECT = 0x10, FRAME_DATA = 0x18 };

// The largest frame the harness builds or accepts: a 255-byte payload, every byte stuffed.
#define FRAME_MAX 600
#define PAYLOAD_MAX 300

uint16_t frame_crc(const unsigned char* body, size_t len);

// Writes the frame into out (FRAME_MAX bytes) and returns its length on the wire.
size_t frame_build(int type, int seq, const unsigned char* payload, size_t len, unsigned char* out);

// The length of the complete frame at the head of buf (which starts with SYN DLE STX), through
// its second check byte; 0 while it is incomplete.
size_t frame_end(const unsigned char* buf, size_t len);

// Drops bytes before the next SYN DLE STX (keeping the last two when there is none); returns
// how many were dropped.
size_t frame_skip_to_header(const unsigned char* buf, size_t len);

struct frame {
    int type;  // FRAME_*, or -1 for a damaged frame
    int seq;
    unsigned char payload[PAYLOAD_MAX];
    size_t len;
};

// Checks and decodes one complete frame of wire bytes.
void frame_parse(const unsigned char* wire, size_t wire_len, struct frame* out);

#endif
