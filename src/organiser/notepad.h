#pragma once
// LZ notepad files (block files of type 7). The block: a big-endian word with the length of the
// notepad's header, the header (a flag byte whose bit 7 numbers the lines, then 0 for an open
// notepad or 9 followed by the 9 bytes of a password check for a protected one), a word with the
// length of the notes, and the notes, lines separated by NUL bytes.
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// The notes as UTF-8 text (OrganiserToUtf8), each line ending in CR LF. Errors: a protected
// notepad, whose text is encrypted with its password; a block whose lengths do not hold
// together (naming the offset).
[[nodiscard]] Result<Bytes> NotepadToText(std::string_view block);

}  // namespace kestrel
