#include "organiser/notepad.h"

#include "organiser/char_map.h"

namespace kestrel {

namespace {

constexpr ErrorCode kNotepadError = ErrorCode::Notepad;

Error Bad(const std::string& text) {
    return Error{kNotepadError, text, "notepad"};
}

std::size_t Word(std::string_view s, std::size_t i) {
    return static_cast<std::size_t>(ByteAt(s, i) << 8 | ByteAt(s, i + 1));
}

}  // namespace

Result<Bytes> NotepadToText(std::string_view block) {
    if (block.size() < 2) return Bad("not a notepad: the block is too short for its header");
    const std::size_t headerLength = Word(block, 0);
    if (headerLength < 2 || 2 + headerLength + 2 > block.size())
        return Bad("not a notepad: the header length at offset 0 says " +
                   std::to_string(headerLength) + " bytes, which the block does not hold");
    if (ByteAt(block, 3) != 0)
        return Bad(
            "a protected notepad: its text is encrypted with its password; remove the "
            "password on the Organiser and send it again");
    const std::size_t at = 2 + headerLength;
    const std::size_t notesLength = Word(block, at);
    if (at + 2 + notesLength > block.size())
        return Bad("not a notepad: the notes length at offset " + std::to_string(at) + " says " +
                   std::to_string(notesLength) + " bytes, but " +
                   std::to_string(block.size() - at - 2) + " follow");
    std::string_view notes = block.substr(at + 2, notesLength);
    Bytes out;
    std::size_t start = 0;
    while (start < notes.size()) {
        std::size_t nul = notes.find('\0', start);
        if (nul == std::string_view::npos) nul = notes.size();
        out += OrganiserToUtf8(notes.substr(start, nul - start));
        out += "\r\n";
        start = nul + 1;
    }
    return out;
}

}  // namespace kestrel
