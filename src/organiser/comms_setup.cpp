#include "organiser/comms_setup.h"

#include <cstdio>

namespace kestrel {

Bytes CommsSetupToText(std::string_view block) {
    Bytes out =
        "# Comms-link setup; the meaning of each byte is not confirmed, values as stored\r\n";
    out += "length = " + std::to_string(block.size()) + "\r\n";
    for (std::size_t i = 0; i < block.size(); ++i) {
        const unsigned v = ByteAt(block, i);
        char buf[64];
        if (v >= 0x21 && v <= 0x7E)
            std::snprintf(buf, sizeof buf, "byte_%02zu = %u '%c'\r\n", i, v, static_cast<char>(v));
        else
            std::snprintf(buf, sizeof buf, "byte_%02zu = %u\r\n", i, v);
        out += buf;
    }
    return out;
}

}  // namespace kestrel
