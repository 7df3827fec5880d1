#pragma once
// The default Kestrel.ini: the program's default configuration and the user's documentation of
// every setting and replaceable text. Written when the file is missing or too short to be real.
#include <array>
#include <string>
#include <string_view>

#include "config/file_io.h"

namespace kestrel {

inline constexpr std::size_t kDefaultIniLineCount = 149;

// The text lines of the default file, without line ends.
const std::array<std::string_view, kDefaultIniLineCount>& DefaultIniLines();

// The file's bytes: every line followed by CR LF, then one more CR LF.
std::string DefaultIniText();

// Writes the default file at path, replacing what is there in one step (temporary file and
// rename): a failure (number = errno, with a description) leaves any old file as it was.
[[nodiscard]] ErrorRecord WriteDefaultIni(const std::string& path);

}  // namespace kestrel
