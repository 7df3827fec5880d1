#include "common/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace kestrel {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// One read(2), retried when a signal interrupts it. Returns the count or -1 with errno set.
ssize_t ReadOnce(int fd, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Makes the rename (or link) itself durable. A failure here no longer endangers either version
// of the file, so it is not reported.
void FlushFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

ssize_t PosixWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return ErrnoError(errno, "open", path);
    return UniqueFd(fd);
}

Result<UniqueFd> OpenRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait; it has no effect on a file.
    Result<UniqueFd> fd = OpenFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ErrnoError(errno, "fstat", path);
    if (!S_ISREG(st.st_mode))
        return ErrnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open", path);
    return fd;
}

namespace {

// Appends to out what the descriptor holds from its position, at most limit bytes, stopping
// early when enough says so.
Status ReadInto(int fd, Bytes& out, std::size_t limit,
                const std::function<bool(std::string_view)>& enough) {
    std::size_t got = 0;
    while (got < limit) {
        const std::size_t want = std::min(kReadChunk, limit - got);
        const std::size_t had = out.size();
        out.resize(had + want);
        const ssize_t n = ReadOnce(fd, out.data() + had, want);
        if (n < 0) {
            const int err = errno;
            out.resize(had);
            return ErrnoError(err, "read");
        }
        out.resize(had + static_cast<std::size_t>(n));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (enough && enough(std::string_view(out).substr(had))) break;
    }
    return {};
}

}  // namespace

Result<Bytes> ReadAll(int fd, const std::function<bool(std::string_view piece)>& enough) {
    Bytes out;
    if (Status s = ReadInto(fd, out, std::numeric_limits<std::size_t>::max(), enough); !s) {
        return std::move(s).error();
    }
    return out;
}

Result<Bytes> ReadUpTo(int fd, std::size_t count) {
    Bytes out;
    if (Status s = ReadInto(fd, out, count, {}); !s) return std::move(s).error();
    return out;
}

Result<Bytes> ReadBoundedFile(const std::string& path, std::size_t maxBytes) {
    Result<UniqueFd> fd = OpenRegularFile(path);
    if (!fd) return std::move(fd).error();
    const Error tooLarge{EFBIG, path + ": larger than " + std::to_string(maxBytes / 1024) + " KB",
                         "read"};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ErrnoError(errno, "fstat", path);
    if (static_cast<std::size_t>(st.st_size) > maxBytes) return tooLarge;
    // One byte more than allowed tells a file that grew while being read.
    Result<Bytes> bytes = ReadUpTo(fd->get(), maxBytes + 1);
    if (!bytes) return ErrnoError(bytes.error().number, "read", path);
    if (bytes->size() > maxBytes) return tooLarge;
    return bytes;
}

Status WriteAll(int fd, std::string_view data, WriteFunction write) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError(errno, "write");
        }
        if (n == 0) return ErrnoError(ENOSPC, "write");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<PendingReplacement> PendingReplacement::Begin(const std::string& path,
                                                     const ReplaceOptions& options) {
    if (path.empty()) return ErrnoError(ENOENT, "open", "empty file name");
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return ErrnoError(errno, "realpath", path);
        target = real.get();
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return ErrnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open", path);
        }
        if (options.refuseReadOnly &&
            ((st.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0)) {
            return ErrnoError(EACCES, "open", path);
        }
    } else if (errno != ENOENT) {
        return ErrnoError(errno, "stat", path);
    }

    PendingReplacement p;
    p.target_ = std::move(target);
    p.options_ = options;
    std::string tmpl = FolderOf(p.target_) + "/" + std::string(kPendingPrefix) + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return ErrnoError(errno, "mkostemp", path);
    p.fd_.reset(fd);
    p.pendingPath_ = std::move(tmpl);
    return p;
}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      pendingPath_(std::exchange(other.pendingPath_, {})),
      options_(other.options_),
      committed_(other.committed_) {}

PendingReplacement& PendingReplacement::operator=(PendingReplacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        fd_ = std::move(other.fd_);
        target_ = std::move(other.target_);
        pendingPath_ = std::exchange(other.pendingPath_, {});
        options_ = other.options_;
        committed_ = other.committed_;
    }
    return *this;
}

Status PendingReplacement::Write(std::string_view data) {
    Status s = WriteAll(fd_.get(), data, options_.write);
    if (!s) return Error{s.error().number, target_ + ": " + s.error().description, "write"};
    return s;
}

Status PendingReplacement::Commit() {
    if (!fd_.valid()) return ErrnoError(EBADF, "commit", target_);
    // Some file systems cannot flush a file (EINVAL); the content is then as safe as they allow.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return ErrnoError(errno, "fsync", target_);
    if (committed_) return {};

    struct stat st {};
    const bool replaces = ::stat(target_.c_str(), &st) == 0;
    if (replaces && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Only the superuser may hand the file back to its owner; otherwise it stays ours.
        if (::fchown(fd_.get(), st.st_uid, st.st_gid) != 0) {
        }
    }
    const mode_t mode = replaces ? (st.st_mode & 07777) : (options_.newFileMode & ~CurrentUmask());
    if (::fchmod(fd_.get(), mode) != 0) return ErrnoError(errno, "fchmod", target_);

    if (options_.createOnly) {
        if (::link(pendingPath_.c_str(), target_.c_str()) == 0) {
            (void)::unlink(pendingPath_.c_str());
        } else if (errno == EEXIST) {
            return ErrnoError(EEXIST, "link", target_);
        } else {
            // A file system without hard links: check, then rename (a narrow window remains).
            struct stat lst {};
            if (::lstat(target_.c_str(), &lst) == 0) return ErrnoError(EEXIST, "link", target_);
            if (::rename(pendingPath_.c_str(), target_.c_str()) != 0) {
                return ErrnoError(errno, "rename", target_);
            }
        }
    } else if (::rename(pendingPath_.c_str(), target_.c_str()) != 0) {
        return ErrnoError(errno, "rename", target_);
    }
    pendingPath_.clear();
    committed_ = true;
    FlushFolder(FolderOf(target_));
    return {};
}

void PendingReplacement::Abandon() {
    (void)fd_.reset();
    if (!pendingPath_.empty()) (void)::unlink(pendingPath_.c_str());
    pendingPath_.clear();
}

Status ReplaceFileAtomic(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options) {
    Result<PendingReplacement> pending = PendingReplacement::Begin(path, options);
    if (!pending) return std::move(pending).error();
    if (Status s = pending->Write(bytes); !s) return s;
    // The flush inside the commit reports a write the disk refused late.
    return pending->Commit();
}

}  // namespace kestrel
