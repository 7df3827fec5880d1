#pragma once
// Whole-file reading and writing for the configuration files. Reading refuses anything but a
// regular file of sane size; writing goes to a temporary file in the same folder that is renamed
// over the old one, so that a failed write (read-only file or folder, full disk) leaves the old
// file exactly as it was. Errors carry the errno, the file and the failing call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrel {

// Configuration files larger than this are not configuration files: reading them fails.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

// Reads a whole regular file of at most kMaxConfigFileSize bytes; nullopt when there is none.
// Directories, devices, pipes and bigger files are errors without being read (a pipe would
// block).
[[nodiscard]] Result<std::optional<std::string>> ReadConfigFile(const std::string& path);

// Replaces the file at path with bytes: temporary file beside it, flushed, renamed over it. An
// existing file keeps its permission bits (and, where allowed, its owner); a symbolic link keeps
// pointing at its target, which gets the new text. A file without its owner's write permission is
// refused (EACCES) even for the superuser, as the user marked it read-only. On any failure the
// old file is untouched and no temporary file is left behind.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace kestrel
