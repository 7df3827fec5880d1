#include "link/frames.h"

#include <algorithm>

#include "link/link_host.h"

namespace kestrel {

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[i] = static_cast<uint16_t>(((c & 0xFFu) << 8) | (c >> 8));
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

constexpr char kHeader[] = {static_cast<char>(kSYN), static_cast<char>(kDLE),
                            static_cast<char>(kSTX)};

bool StartsWithHeader(std::string_view s) {
    return s.size() >= 3 && s.compare(0, 3, std::string_view(kHeader, 3)) == 0;
}

}  // namespace

const std::array<uint16_t, 256>& CRCtable() {
    return kTable;
}

void load_CRCtable() {}

Bytes calc_CRC(std::string_view body) {
    uint16_t r = 0;
    for (char ch : body) {
        const auto b = static_cast<uint8_t>(ch);
        r = static_cast<uint16_t>(((r & 0xFFu) << 8) ^ kTable[((r >> 8) ^ b) & 0xFFu]);
    }
    Bytes out(2, '\0');
    out[0] = static_cast<char>(r >> 8);
    out[1] = static_cast<char>(r & 0xFF);
    return out;
}

Bytes PLP_stuff(std::string_view body) {
    Bytes out;
    out.reserve(body.size() + 8);
    for (char ch : body) {
        out.push_back(ch);
        if (static_cast<uint8_t>(ch) == kDLE) out.push_back(ch);
    }
    return out;
}

Bytes PLP_unstuff(std::string_view stuffed) {
    Bytes out;
    out.reserve(stuffed.size());
    for (std::size_t i = 0; i < stuffed.size(); ++i) {
        out.push_back(stuffed[i]);
        if (static_cast<uint8_t>(stuffed[i]) == kDLE) ++i;
    }
    return out;
}

std::size_t PLP_findEnd(std::string_view buffer, std::size_t* resume) {
    const std::size_t len = buffer.size();
    // idx: 0-based index of a candidate DLE; its ETX at idx+1, check bytes at idx+2 and idx+3.
    // The body starts at index 3, after the header.
    std::size_t idx = std::max<std::size_t>(3, resume ? *resume : 0);
    for (; idx + 1 < len; ++idx) {
        if (ByteAt(buffer, idx) != kDLE || ByteAt(buffer, idx + 1) != kETX) continue;
        std::size_t run = 0;
        for (std::size_t j = idx + 1; j > 3 && ByteAt(buffer, j - 1) == kDLE; --j) ++run;
        if (run % 2 == 0) continue;  // stuffed payload DLE followed by a payload ETX
        if (idx + 3 >= len) break;   // check bytes not both here yet
        return idx + 1;
    }
    if (resume) *resume = idx;  // every candidate before idx is decided
    return 0;
}

Bytes BuildFrame(int type, int seq, std::string_view payload) {
    Bytes body;
    body.reserve(payload.size() + 3);
    body.push_back('\x01');
    body.push_back(static_cast<char>((type + seq) & 0xFF));
    if (type == kFrameDiscon && payload.empty()) {
        body.push_back('\0');
    } else {
        body.append(payload);
    }
    Bytes frame(kHeader, 3);
    frame += PLP_stuff(body);
    frame.push_back(static_cast<char>(kDLE));
    frame.push_back(static_cast<char>(kETX));
    frame += calc_CRC(body);
    return frame;
}

std::size_t CutFrame(Bytes& rx) {
    std::size_t scanned = 0;
    return CutFrame(rx, scanned);
}

std::size_t CutFrame(Bytes& rx, std::size_t& scanned) {
    for (;;) {
        const std::size_t at = rx.find(std::string_view(kHeader, 3));
        if (at == Bytes::npos) {
            // Keep two bytes so that a header split between two reads is still found.
            if (rx.size() > 2) rx.erase(0, rx.size() - 2);
            scanned = 0;
            return 0;
        }
        if (at > 0) {
            rx.erase(0, at);
            scanned = 0;
        }
        const std::size_t end = PLP_findEnd(rx, &scanned);
        if (end > 0) {
            scanned = 0;  // the caller takes the frame off the buffer's head
            return end + 3;
        }
        if (rx.size() <= kMaxPendingFrame) return 0;
        // Never completed: drop this header's SYN and look for the next header.
        rx.erase(0, 1);
        scanned = 0;
    }
}

FrameCheck ValidateFrame(std::string_view frame, FrameFields& out) {
    if (frame.size() < 7 || !StartsWithHeader(frame)) return FrameCheck::TooShort;
    const std::string_view received = frame.substr(frame.size() - 2);
    const Bytes body = PLP_unstuff(frame.substr(3, frame.size() - 7));
    if (body.size() < 2) return FrameCheck::TooShort;
    if (calc_CRC(body) != received) return FrameCheck::BadCheckValue;
    const int control = ByteAt(body, 1);
    const int seq = control % 8;
    const int type = control - seq;
    if (type != kFrameAck && type != kFrameDiscon && type != kFrameConnect && type != kFrameData) {
        return FrameCheck::BadType;
    }
    out.type = type;
    out.seq = seq;
    out.payload = body.substr(2);
    return FrameCheck::Ok;
}

}  // namespace kestrel
