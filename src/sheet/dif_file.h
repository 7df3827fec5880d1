#pragma once
// DIF (Data Interchange Format) sheets: a header of topics (TABLE, VECTORS, TUPLES, DATA) and
// tuples of values. Numbers always use a decimal point, whatever the user's locale. DIF has no
// formulas: the special values ERROR, NA, TRUE, FALSE are read as the formulas ERR, NA ...
#include <string>
#include <string_view>

#include "sheet/sheet.h"

namespace kestrel {

// Reads DIF text into sheet, sized as the header announces or larger where the data holds more
// tuples or values (at most 99 x 26). A string value runs from its first quote to the line's
// last one, a doubled quote inside standing for one. Returns 0, or 188 for a malformed text (no
// VECTORS or TUPLES count from 1 on, a number line without a comma, a string value without its
// quotes, a value before the first tuple); the sheet is left unchanged then.
[[nodiscard]] int ParseDifSheet(std::string_view text, Sheet& sheet);
// The DIF text of a sheet, CR LF line ends; a quote inside a string is written doubled.
std::string FormatDifSheet(const Sheet& sheet);

// Returns 0, the reason code of a failed open, or 188 for a malformed file.
[[nodiscard]] int ReadDifSheet(Sheet& sheet, const std::string& path);
// Creates or replaces the file. Returns 0 or a reason code.
[[nodiscard]] int WriteDifSheet(const Sheet& sheet, const std::string& path);

}  // namespace kestrel
