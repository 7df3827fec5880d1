#include "frame.h"

#include <string.h>

enum { SYN = 0x16, DLE = 0x10, STX = 0x02, ETX = 0x03 };

uint16_t frame_crc(const unsigned char* body, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= body[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

size_t frame_build(int type, int seq, const unsigned char* payload, size_t len,
                   unsigned char* out) {
    unsigned char body[PAYLOAD_MAX + 2];
    if (len > PAYLOAD_MAX) len = PAYLOAD_MAX;
    body[0] = 0x01;
    body[1] = (unsigned char)(type + (seq & 7));
    if (len > 0) memcpy(body + 2, payload, len);
    size_t n = 0;
    out[n++] = SYN;
    out[n++] = DLE;
    out[n++] = STX;
    for (size_t i = 0; i < len + 2; ++i) {
        out[n++] = body[i];
        if (body[i] == DLE) out[n++] = DLE;
    }
    out[n++] = DLE;
    out[n++] = ETX;
    const uint16_t crc = frame_crc(body, len + 2);
    out[n++] = (unsigned char)(crc & 0xFF);
    out[n++] = (unsigned char)(crc >> 8);
    return n;
}

size_t frame_skip_to_header(const unsigned char* buf, size_t len) {
    for (size_t i = 0; i + 2 < len; ++i) {
        if (buf[i] == SYN && buf[i + 1] == DLE && buf[i + 2] == STX) return i;
    }
    return len > 2 ? len - 2 : 0;
}

size_t frame_end(const unsigned char* buf, size_t len) {
    // A DLE ETX ends the frame unless its DLE is the second of a stuffed pair; the frame is
    // complete once both check bytes after it have come.
    for (size_t j = 2; j + 1 < len; ++j) {
        if (buf[j] != DLE || buf[j + 1] != ETX) continue;
        if (buf[j - 1] == DLE && !(j >= 3 && buf[j - 2] == DLE)) continue;
        return j + 4 <= len ? j + 4 : 0;
    }
    return 0;
}

void frame_parse(const unsigned char* wire, size_t wire_len, struct frame* out) {
    unsigned char body[FRAME_MAX];
    size_t n = 0;
    out->type = -1;
    out->seq = 0;
    out->len = 0;
    if (wire_len < 7) return;
    for (size_t i = 3; i < wire_len - 4; ++i) {
        body[n++] = wire[i];
        if (wire[i] == DLE) ++i;
    }
    if (n < 2) return;
    const uint16_t crc = (uint16_t)(wire[wire_len - 2] | (wire[wire_len - 1] << 8));
    if (frame_crc(body, n) != crc) return;
    const int type = body[1] & ~7;
    if (type != FRAME_ACK && type != FRAME_DISCON && type != FRAME_CONNECT && type != FRAME_DATA)
        return;
    out->type = type;
    out->seq = body[1] & 7;
    out->len = n - 2 > PAYLOAD_MAX ? PAYLOAD_MAX : n - 2;
    memcpy(out->payload, body + 2, out->len);
}
