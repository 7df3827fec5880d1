#pragma once
// File and text helpers shared by the sheet readers and writers: whole-file reads and atomic
// writes whose errors carry the errno, the file and the failing call, a line splitter, and the
// number texts of the formats.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/folder_entry.h"
#include "common/result.h"
#include "platform/number_format.h"

namespace kestrel::sheetio {

// Reads the regular file whole. Errors (description naming the file): the errno of open or
// read, EISDIR for a folder, EINVAL for anything else that is not a regular file (a FIFO or a
// device would block or never end), E2BIG for a file read whole that is far larger than any
// sheet. With maxLines > 0 reading stops once the text holds more than that many lines, so a
// huge text file costs no more than the lines a reader takes from it.
[[nodiscard]] Result<Bytes> ReadFileBytes(const FolderEntry& path, std::size_t maxLines = 0);
// Creates or replaces the regular file with content, atomically: the new content goes to a
// pending file in the same folder that is renamed over the old file only once it is complete, so
// a failure (a full disk among them) leaves the old file as it was. Errors: the errno of the
// failing call, EISDIR for a folder, EINVAL for a FIFO, a device or anything else that is not a
// regular file, EACCES for a file its owner may not write.
// With keepVersions, a file replaced keeps its old content as numbered backups (see
// ReplaceOptions::keepVersions).
[[nodiscard]] Status WriteFileBytes(const FolderEntry& path, std::string_view content,
                                    int keepVersions = 0);
// Checks, without touching the file, that WriteFileBytes could replace it: the same refusals, and
// a pending file can be made in its folder.
[[nodiscard]] Status ProveWritable(const FolderEntry& path);

// Splits text into lines at CR LF, LF or CR; a last line without a line end counts, an empty
// text after the last line end does not. At most maxLines lines (0: all).
std::vector<std::string_view> SplitLines(std::string_view text, std::size_t maxLines = 0);

// Text without leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view s);
std::string ToUpper(std::string_view s);

// The whole text as a decimal number with the given decimal separator: an optional sign, digits
// with at most one separator, an optional exponent (E or e, optional sign, digits). Finite
// values only.
std::optional<double> ParseNumber(std::string_view s, char decimal = '.');
// Like ParseNumber, but the number may be followed by other characters and is preceded by
// blanks; no number gives 0. nullopt only for a number out of the double's range.
std::optional<double> NumberPrefix(std::string_view s);

// Shortest decimal text that reads back as the same double: plain notation for exponents from
// -5 to 14, else mantissa, "E", sign and two or more exponent digits.
std::string GeneralNumberText(double value, char decimal = '.');

}  // namespace kestrel::sheetio
