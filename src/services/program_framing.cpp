#include "services/program_framing.h"

#include <cerrno>

namespace kestrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool NeedsEscape(std::string_view payload) {
    if (!payload.empty() && payload.front() == '\\') return true;
    return payload.find('\0') != std::string_view::npos ||
           payload.find('\n') != std::string_view::npos;
}

}  // namespace

std::string EncodePayload(std::string_view payload) {
    std::string line;
    if (!NeedsEscape(payload)) {
        line.reserve(payload.size() + 1);
        line.append(payload);
        line += '\n';
        return line;
    }
    line.reserve(payload.size() * 2 + 1);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (b < 0x20 || b == 0x7f || i == 0) {  // the first byte marks the form
            line += "\\x";
            line += kHex[b >> 4];
            line += kHex[b & 0x0f];
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

Result<Bytes> DecodeReply(std::string_view line) {
    if (line.empty() || line.front() != '\\') return Bytes(line);
    Bytes out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        const int hi = i + 3 < line.size() && line[i + 1] == 'x' ? HexValue(line[i + 2]) : -1;
        const int lo = hi >= 0 ? HexValue(line[i + 3]) : -1;
        if (lo < 0) {
            return Error{EINVAL,
                         "a reply in the escape form has a backslash at byte " +
                             std::to_string(i + 1) + " that is neither \\\\ nor \\xHH",
                         "reply"};
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return out;
}

}  // namespace kestrel
