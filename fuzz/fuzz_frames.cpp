// Fuzzes the frame cutter and validator: arbitrary bytes, delivered in pieces whose sizes come
// from the input itself, must never crash, read outside the buffer or break the buffer's rule
// (it starts with a header or holds at most two bytes); every frame accepted must survive a
// rebuild unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/frames.h"

using namespace kestrel;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    (void)PLP_unstuff(input);
    (void)PLP_findEnd(input);

    Bytes rx;
    for (std::size_t pos = 0; pos < input.size(); pos += piece) {
        rx.append(input.substr(pos, piece));
        for (std::size_t len; (len = CutFrame(rx)) > 0;) {
            Check(len >= 7 && len <= rx.size());
            FrameFields f;
            if (ValidateFrame(std::string_view(rx).substr(0, len), f) == FrameCheck::Ok) {
                const Bytes again = BuildFrame(f.type, f.seq, f.payload);
                FrameFields g;
                Check(ValidateFrame(again, g) == FrameCheck::Ok);
                // A DISCON received without a reason goes out again with the byte 0x00.
                const bool filled = f.type == 0x08 && f.payload.empty();
                Check(g.type == f.type && g.seq == f.seq &&
                      g.payload == (filled ? Bytes(1, '\0') : f.payload));
            }
            rx.erase(0, len);
        }
        Check(rx.size() <= 2 || rx.compare(0, 3, "\x16\x10\x02") == 0);
    }
    return 0;
}
