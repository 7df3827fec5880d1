#include "config/file_io.h"

#include <cerrno>

#include "common/file_ops.h"

namespace kestrel {

Result<std::optional<std::string>> ReadConfigFile(const std::string& path) {
    if (path.empty()) return std::optional<std::string>();
    Result<Bytes> bytes = ReadBoundedFile(path, kMaxConfigFileSize);
    if (!bytes) {
        const int err = bytes.error().errnum;
        if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
        return std::move(bytes).error();
    }
    return std::optional<std::string>(std::move(*bytes));
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
    ReplaceOptions options;
    options.refuseReadOnly = true;
    return ReplaceFileAtomic(path, bytes, options);
}

}  // namespace kestrel
