#pragma once
// Procedure files (block files of type 3): a big-endian word with the length of the object code,
// the object code, a word with the length of the source and the OPL source, its lines separated
// by NUL bytes (a translated procedure may carry no source).
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// The source as text (OrganiserToUtf8, lines ending in CR LF) when the file carries it;
// otherwise a summary: the name, the parameters and globals the object code's header declares,
// and the size of the object code. Errors: lengths that do not hold together.
struct ProcedureText {
    Bytes text;
    bool isSource = false;  // the source, not the summary
};
[[nodiscard]] Result<ProcedureText> ProcedureToText(std::string_view block,
                                                    const std::string& name);

}  // namespace kestrel
