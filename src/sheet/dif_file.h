#pragma once
// DIF (Data Interchange Format) sheets: a header of topics (TABLE, VECTORS, TUPLES, DATA) and
// tuples of values. Numbers always use a decimal point, whatever the user's locale. DIF has no
// formulas: the special values ERROR, NA, TRUE, FALSE are read as the formulas ERR, NA ...
#include <string>
#include <string_view>

#include "sheet/sheet.h"

namespace kestrel {

// Reads DIF text into sheet. Returns 0, or 188 for a malformed text (sheet left unchanged).
[[nodiscard]] int ParseDifSheet(std::string_view text, Sheet& sheet);
// The DIF text of a sheet, CR LF line ends.
std::string FormatDifSheet(const Sheet& sheet);

// Returns 0, the reason code of a failed open, or 188 for a malformed file.
[[nodiscard]] int ReadDifSheet(Sheet& sheet, const std::string& path);
// Creates or replaces the file. Returns 0 or a reason code.
[[nodiscard]] int WriteDifSheet(const Sheet& sheet, const std::string& path);

}  // namespace kestrel
