#include "config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/unique_fd.h"

namespace kestrel {

namespace {

// Removes the temporary file unless the rename went through.
class TempFileGuard {
  public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { path_.clear(); }

  private:
    std::string path_;
};

mode_t CurrentUmask() {
    mode_t old = ::umask(0);
    ::umask(old);
    return old;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
    if (!S_ISREG(st.st_mode)) {
        r.error = ErrnoRecord(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
        return r;
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxConfigFileSize) {
        r.error = ErrnoRecord(EFBIG, path);
        return r;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        r.error = ErrnoRecord(errno, path);
        return r;
    }
    std::string bytes;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = ErrnoRecord(errno, path);
            return r;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxConfigFileSize) {  // grew while being read
            r.error = ErrnoRecord(EFBIG, path);
            return r;
        }
    }
    r.status = ReadStatus::Ok;
    r.bytes = std::move(bytes);
    return r;
}

ErrorRecord WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty()) return ErrnoRecord(ENOENT, "empty file name");
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return ErrnoRecord(errno, path);
        target = real.get();
    }

    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return ErrnoRecord(errno, path);
    if (exists) {
        if (!S_ISREG(st.st_mode)) return ErrnoRecord(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
        if ((st.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0) {
            return ErrnoRecord(EACCES, path);
        }
    }
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());

    std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string folder = FolderOf(target);
    std::string tmpl = folder + "/." + base + ".XXXXXX";
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0) return ErrnoRecord(errno, path);
    TempFileGuard guard(tmpl);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoRecord(errno, path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0) return ErrnoRecord(errno, path);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Only the superuser may hand the file back to its owner; a failure just leaves it ours.
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        }
    }
    if (::fsync(fd.get()) != 0) return ErrnoRecord(errno, path);
    if (int err = fd.reset(); err != 0) return ErrnoRecord(err, path);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return ErrnoRecord(errno, path);
    guard.release();

    // Make the rename itself durable; a failure here no longer endangers either version.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace kestrel
