#include "config/file_io.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/file_ops.h"

namespace kestrel {

Result<std::optional<std::string>> ReadConfigFile(const std::string& path) {
    if (path.empty()) return std::optional<std::string>();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
        return ErrnoError(err, "stat", path);
    }
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMaxConfigFileSize) {
        return ErrnoError(EFBIG, "stat", path);
    }
    Result<UniqueFd> fd = OpenRegularFile(path);
    if (!fd) return std::move(fd).error();
    // One byte more than allowed tells a file that grew while being read.
    Result<Bytes> bytes = ReadUpTo(fd->get(), kMaxConfigFileSize + 1);
    if (!bytes) return ErrnoError(bytes.error().number, "read", path);
    if (bytes->size() > kMaxConfigFileSize) return ErrnoError(EFBIG, "read", path);
    return std::optional<std::string>(std::move(*bytes));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
    ReplaceOptions options;
    options.refuseReadOnly = true;
    return ReplaceFileAtomic(path, bytes, options);
}

}  // namespace kestrel
