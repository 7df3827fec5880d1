#include "common/organiser_names.h"

#include <cstdint>

namespace kestrel {
namespace {

// The next character of utf8 from i (i moves past it); -1 for a byte that starts no valid
// character (i moves one byte on).
int32_t NextCharacter(std::string_view utf8, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    int32_t c = 0;
    int32_t least = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        c = b0 & 0x1F;
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        c = b0 & 0x0F;
        least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        c = b0 & 0x07;
        least = 0x10000;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(length) > utf8.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and numbers beyond Unicode are no valid UTF-8.
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(length);
    return c;
}

}  // namespace

std::string OrganiserNameToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> Utf8NameToOrganiser(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const int32_t c = NextCharacter(utf8, i);
        if (c < 0 || c > 0xFF) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

std::string DisplayBytesOf(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const int32_t c = NextCharacter(name, i);
        if (c < 0) return std::string(name);  // not UTF-8: one character a byte
        out += c > 0xFF ? '?' : static_cast<char>(c);
    }
    return out;
}

}  // namespace kestrel
