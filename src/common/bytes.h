#pragma once
// Frames, payloads, file blocks and port data: one char per byte, all 256 values pass unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

using Bytes = std::string;

inline uint8_t ByteAt(std::string_view s, std::size_t i) {
    return static_cast<uint8_t>(s[i]);
}

}  // namespace kestrel
