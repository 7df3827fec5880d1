#include "organiser/procedure.h"

#include <optional>
#include <vector>

#include "organiser/char_map.h"

namespace kestrel {

namespace {

constexpr ErrorCode kProcedureError = ErrorCode::Procedure;

std::size_t Word(std::string_view s, std::size_t i) {
    return static_cast<std::size_t>(ByteAt(s, i) << 8 | ByteAt(s, i + 1));
}

const char* TypeName(unsigned type) {
    switch (type) {
        case 0:
            return "integer";
        case 1:
            return "floating point";
        case 2:
            return "string";
        case 3:
            return "integer array";
        case 4:
            return "floating point array";
        case 5:
            return "string array";
        default:
            return "unknown type";
    }
}

struct Header {
    std::vector<unsigned> parameters;
    std::vector<std::string> globals;
};

// The object code's header: the size of its variables and of its Q code (two words), the number
// of parameters and their types (last first), then the global table (a word with its size, and
// per global a length byte, the name, a type byte and a word). nullopt when it does not hold
// together.
std::optional<Header> ReadHeader(std::string_view code) {
    Header h;
    if (code.size() < 5) return std::nullopt;
    std::size_t pos = 4;
    const std::size_t count = ByteAt(code, pos++);
    if (pos + count + 2 > code.size()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned type = ByteAt(code, pos + count - 1 - i);
        if (type > 2) return std::nullopt;
        h.parameters.push_back(type);
    }
    pos += count;
    const std::size_t tableSize = Word(code, pos);
    pos += 2;
    const std::size_t end = pos + tableSize;
    if (end > code.size()) return std::nullopt;
    while (pos < end) {
        const std::size_t n = ByteAt(code, pos++);
        if (n == 0 || pos + n + 3 > end) return std::nullopt;
        const std::string name(code.substr(pos, n));
        const unsigned type = ByteAt(code, pos + n);
        if (type > 5) return std::nullopt;
        h.globals.push_back(OrganiserToUtf8(name) + " (" + TypeName(type) + ")");
        pos += n + 3;
    }
    return h;
}

}  // namespace

Result<ProcedureText> ProcedureToText(std::string_view block, const std::string& name) {
    if (block.size() < 4)
        return Error{kProcedureError, "not a procedure: the block is too short", "procedure"};
    const std::size_t codeLength = Word(block, 0);
    if (2 + codeLength + 2 > block.size())
        return Error{kProcedureError,
                     "not a procedure: the object code length at offset 0 says " +
                         std::to_string(codeLength) + " bytes, which the block does not hold",
                     "procedure"};
    const std::size_t at = 2 + codeLength;
    const std::size_t sourceLength = Word(block, at);
    if (at + 2 + sourceLength > block.size())
        return Error{kProcedureError,
                     "not a procedure: the source length at offset " + std::to_string(at) +
                         " says " + std::to_string(sourceLength) + " bytes, but " +
                         std::to_string(block.size() - at - 2) + " follow",
                     "procedure"};
    Bytes out;
    if (sourceLength > 0) {
        std::string_view source = block.substr(at + 2, sourceLength);
        std::size_t start = 0;
        while (start < source.size()) {
            std::size_t nul = source.find('\0', start);
            if (nul == std::string_view::npos) nul = source.size();
            out += OrganiserToUtf8(source.substr(start, nul - start)) + "\r\n";
            start = nul + 1;
        }
        return ProcedureText{out, true};
    }
    out += "Procedure: " + OrganiserToUtf8(name) + "\r\n";
    out += "Object code: " + std::to_string(codeLength) + " bytes\r\n";
    out += "Source: not carried\r\n";
    if (const auto h = ReadHeader(block.substr(2, codeLength))) {
        std::string params;
        for (unsigned t : h->parameters)
            params += (params.empty() ? "" : ", ") + std::string(TypeName(t));
        out += "Parameters: " + (params.empty() ? std::string("none") : params) + "\r\n";
        std::string globals;
        for (const std::string& g : h->globals) globals += (globals.empty() ? "" : ", ") + g;
        out += "Globals: " + (globals.empty() ? std::string("none") : globals) + "\r\n";
    } else {
        out += "Parameters and globals: the object code's header could not be read\r\n";
    }
    return ProcedureText{out, false};
}

}  // namespace kestrel
