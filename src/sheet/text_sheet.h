#pragma once
// Plain-text sheets, one row per line: CSV (read with a given or detected separator, written
// quoted and comma-separated; a quoted field may hold the separator and doubled quotes),
// fixed-width text (columns found from where characters stand) and tab-separated text. Numbers
// follow the user's locale (UserNumberFormat). No formulas: they are written as their text, and the
// readers give only integer, number and label cells. At most 99 lines and 26 columns are read;
// label text is cut to 250 characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/folder_entry.h"
#include "common/result.h"
#include "sheet/sheet.h"

namespace kestrel {

// The text cut to n characters, or filled up to n with fill in front (PadLeft) or behind.
std::string PadLeft(std::string_view text, std::size_t n, char fill);
std::string PadRight(std::string_view text, std::size_t n, char fill);

// One field (already without outer blanks): an integer if integral and below 32768 in
// magnitude, else a number if it reads as one in the user's locale, else a label.
Cell CellFromText(std::string_view s);
// The separator a line suggests: ";", ",", the character after a leading quoted field, or "".
std::string DetectSeparator(std::string_view line);

// The sheet of delimited text. An empty separator is detected from the first line that shows
// one and written back.
Sheet ParseDelimitedSheet(std::string_view text, std::string& separator);
Sheet ParseFixedWidthSheet(std::string_view text);
// The text of a sheet in format 4 (CSV), 5 (fixed width) or 6 (tabs), CR LF line ends; empty
// for a sheet that was never sized. Fixed-width fields are the column's widest text + 2
// characters: numbers left-aligned, text right-aligned, each field ending with a blank.
std::string FormatTextSheet(const Sheet& sheet, int32_t format);

// The sheet of the file. Errors: those of sheetio::ReadFileBytes.
[[nodiscard]] Result<Sheet> ReadDelimitedSheet(const FolderEntry& path, std::string& separator);
[[nodiscard]] Result<Sheet> ReadFixedWidthSheet(const FolderEntry& path);
// Creates or replaces the file. Errors: those of sheetio::WriteFileBytes, kErrBadHandle for a
// format other than 4-6.
[[nodiscard]] Status WriteTextSheet(const Sheet& sheet, const FolderEntry& path, int32_t format,
                                    int keepVersions = 0);

}  // namespace kestrel
