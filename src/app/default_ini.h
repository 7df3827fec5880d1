#pragma once
// The default Kestrel.ini: the program's default configuration and the user's documentation of
// every setting and replaceable text. Written when the file is missing or too short to be real.
// The file is the classic text of 149 lines and an empty line, then a section of comments only
// for Linux: the [Ports] section with the COM-to-device table, AllowOutsidePaths and where the
// 'My Files\Psion Files' of the comments is.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_io.h"

namespace kestrel {

inline constexpr std::size_t kDefaultIniLineCount = 149;

// The classic text lines of the default file, without line ends.
const std::array<std::string_view, kDefaultIniLineCount>& DefaultIniLines();
// The Linux section after them: comments (";") and empty lines only, so that reading the file
// gives the same settings with or without it.
const std::vector<std::string_view>& LinuxIniLines();

// The file's bytes: every classic line followed by CR LF, one more CR LF, then the Linux lines,
// each followed by CR LF.
std::string DefaultIniText();

// Writes the default file at path, replacing what is there in one step (temporary file and
// rename): a failure (number = errno, with a description) leaves any old file as it was.
[[nodiscard]] Status WriteDefaultIni(const std::string& path);

}  // namespace kestrel
