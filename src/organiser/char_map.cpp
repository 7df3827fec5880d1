#include "organiser/char_map.h"

#include <cstdio>

namespace kestrel {

std::string OrganiserToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E) {
            out += c;
        } else if (u >= 0xA1 && u <= 0xDF) {
            const unsigned cp = 0xFF61 + (u - 0xA1);  // three bytes of UTF-8
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

}  // namespace kestrel
