#pragma once
// Whole-file reading and writing for the configuration files. Reading refuses anything but a
// regular file of sane size; writing goes to a temporary file in the same folder that is renamed
// over the old one, so that a failed write (read-only file or folder, full disk) leaves the old
// file exactly as it was.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

// A numbered error with a description; number 0 means success. Numbers are errno values.
struct ErrorRecord {
    int number = 0;
    std::string description;
    bool ok() const { return number == 0; }
};

// Makes the record of an errno value, with the system's description and an optional context.
ErrorRecord ErrnoRecord(int err, const std::string& context = {});

// Configuration files larger than this are not configuration files: reading them fails.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

enum class ReadStatus { Ok, Missing, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::string bytes;
    ErrorRecord error;  // set when status is Failed (Missing carries ENOENT)
};

// Reads a whole regular file of at most kMaxConfigFileSize bytes. Directories, devices, pipes and
// bigger files give Failed without being read (a pipe would block).
[[nodiscard]] ReadResult ReadConfigFile(const std::string& path);

// Replaces the file at path with bytes: temporary file beside it, flushed, renamed over it. An
// existing file keeps its permission bits (and, where allowed, its owner); a symbolic link keeps
// pointing at its target, which gets the new text. A file without its owner's write permission is
// refused (EACCES) even for the superuser, as the user marked it read-only. On any failure the
// old file is untouched and no temporary file is left behind.
[[nodiscard]] ErrorRecord WriteFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace kestrel
