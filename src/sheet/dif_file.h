#pragma once
// DIF (Data Interchange Format) sheets: a header of topics (TABLE, VECTORS, TUPLES, DATA) and
// tuples of values. Numbers always use a decimal point, whatever the user's locale. DIF has no
// formulas: the special values ERROR, NA, TRUE, FALSE are read as the formulas ERR, NA ...
#include <string>
#include <string_view>

#include "common/folder_entry.h"
#include "common/result.h"
#include "sheet/sheet.h"

namespace kestrel {

// The sheet of a DIF text, sized as the header announces or larger where the data holds more
// tuples or values (at most 99 x 26). A string value runs from its first quote to the line's
// last one, a doubled quote inside standing for one. A malformed text (no VECTORS or TUPLES count
// from 1 on, a number line without a comma, a string value without its quotes, a value before the
// first tuple) is an Error numbered kErrNotAllowed whose description names the line.
[[nodiscard]] Result<Sheet> ParseDifSheet(std::string_view text);
// The DIF text of a sheet, CR LF line ends; a quote inside a string is written doubled.
std::string FormatDifSheet(const Sheet& sheet);

// Reads the file. Errors: those of sheetio::ReadFileBytes, or the kErrNotAllowed of a malformed
// text with the file's name before its description.
[[nodiscard]] Result<Sheet> ReadDifSheet(const FolderEntry& path);
// Creates or replaces the file. Errors: those of sheetio::WriteFileBytes.
[[nodiscard]] Status WriteDifSheet(const Sheet& sheet, const FolderEntry& path,
                                   int keepVersions = 0);

}  // namespace kestrel
