#include "config/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/file_ops.h"

namespace kestrel {

namespace {

ErrorRecord RecordOf(const Error& e) {
    return {e.number, e.description};
}

}  // namespace

ErrorRecord ErrnoRecord(int err, const std::string& context) {
    std::string text = std::strerror(err);
    if (!context.empty()) text = context + ": " + text;
    return {err, text};
}

ReadResult ReadConfigFile(const std::string& path) {
    ReadResult r;
    if (path.empty()) {
        r.status = ReadStatus::Missing;
        r.error = ErrnoRecord(ENOENT, path);
        return r;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        r.status = err == ENOENT || err == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
        r.error = ErrnoRecord(err, path);
        return r;
    }
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMaxConfigFileSize) {
        r.error = ErrnoRecord(EFBIG, path);
        return r;
    }
    Result<UniqueFd> fd = OpenRegularFile(path);
    if (!fd) {
        r.error = RecordOf(fd.error());
        return r;
    }
    // One byte more than allowed tells a file that grew while being read.
    Result<Bytes> bytes = ReadUpTo(fd->get(), kMaxConfigFileSize + 1);
    if (!bytes) {
        r.error = ErrnoRecord(bytes.error().number, path);
        return r;
    }
    if (bytes->size() > kMaxConfigFileSize) {
        r.error = ErrnoRecord(EFBIG, path);
        return r;
    }
    r.status = ReadStatus::Ok;
    r.bytes = std::move(*bytes);
    return r;
}

ErrorRecord WriteFileAtomic(const std::string& path, std::string_view bytes) {
    ReplaceOptions options;
    options.refuseReadOnly = true;
    Status s = ReplaceFileAtomic(path, bytes, options);
    if (!s) return RecordOf(s.error());
    return {};
}

}  // namespace kestrel
