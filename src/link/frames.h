#pragma once
// Link frames on the wire: the 16-bit check value, byte stuffing, building a frame, cutting a
// received byte stream into frames and validating one frame. Pure functions on byte strings; no
// state except the constant check table, so the server and the simulated Organiser (in another
// thread) share them safely.
//
// Frame: SYN DLE STX, the stuffed body (0x01, control byte = type + seq, payload), DLE ETX, then
// the check value of the unstuffed body, low byte first, never stuffed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace kestrel {

inline constexpr uint8_t kSYN = 0x16;
inline constexpr uint8_t kDLE = 0x10;
inline constexpr uint8_t kSTX = 0x02;
inline constexpr uint8_t kETX = 0x03;

// A header that stays at the head of the receive buffer longer than this without its closing
// DLE ETX is taken for line noise and skipped, so a peer that never ends a frame cannot make the
// buffer grow without bound. Real frames are far smaller (a few hundred bytes when stuffed).
inline constexpr std::size_t kMaxPendingFrame = 65536;

// The check table (entries with their two bytes exchanged, see calc_CRC). Built at compile time.
const std::array<uint16_t, 256>& CRCtable();
// Kept for the start-up step of the same name: the table is constant, so this only confirms it.
void load_CRCtable();
// The two check bytes of a body, in wire order (CRC-16/ARC, low byte first).
Bytes calc_CRC(std::string_view body);

// Every DLE written twice.
Bytes PLP_stuff(std::string_view body);
// Each byte copied; after a DLE the following byte (whatever it is) is skipped.
Bytes PLP_unstuff(std::string_view stuffed);

// Position (counted from 1) of the DLE of the closing DLE ETX of the frame at the head of buffer,
// or 0 when the frame is not complete yet (closing pair or either check byte missing). A DLE ETX
// pair ends the frame only when the run of DLEs ending at that DLE, inside the body, has odd
// length: an even run is stuffed payload (DLE DLE) followed by a payload ETX.
// resume, where given, is where an earlier search of the same buffer (grown since) left off, and
// is set to where this one leaves off when it finds no end.
std::size_t PLP_findEnd(std::string_view buffer, std::size_t* resume = nullptr);

// The whole frame for a control byte of type + seq (kept to 8 bits). A DISCON with an empty
// payload carries the single byte 0x00.
Bytes BuildFrame(int type, int seq, std::string_view payload);

// One cutting step on the receive buffer: drops bytes before the first SYN DLE STX (or, with no
// header at all, keeps only the last two bytes), skips a header that has waited for its end longer
// than kMaxPendingFrame, and returns the length of the complete frame now at the head of the
// buffer, or 0 when none is complete. The frame itself is left in the buffer: the caller removes
// it (rx.erase(0, n)) once it has been handled.
[[nodiscard]] std::size_t CutFrame(Bytes& rx);
// The same, for a buffer that grows a read at a time: scanned (0 at first) keeps how far the
// search for the end of the frame at its head has got, so that each read's bytes are looked at
// once instead of the whole frame again. Set to 0 again when a frame is returned.
[[nodiscard]] std::size_t CutFrame(Bytes& rx, std::size_t& scanned);

enum class FrameCheck { Ok, TooShort, BadCheckValue, BadType };

struct FrameFields {
    int type = 0;
    int seq = 0;
    Bytes payload;
};

// Validates one cut frame (as returned by CutFrame: header through second check byte) and
// splits it into type, sequence number and payload. Any input is safe; frames shorter than seven
// bytes are TooShort. Body byte 1 is not examined.
[[nodiscard]] FrameCheck ValidateFrame(std::string_view frame, FrameFields& out);

}  // namespace kestrel
