#include "common/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ssize_t PosixWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return ErrnoError(errno, "open", path);
    return UniqueFd(fd);
}

Result<UniqueFd> OpenRegularFile(const FolderEntry& file) {
    return file.OpenRegular();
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

Result<Bytes> ReadAll(int fd, const ReadEnough& enough) {
    Bytes out;
    if (Status s = ReadInto(fd, out, std::numeric_limits<std::size_t>::max(), enough); !s) {
        return std::move(s).error();
    }
    return out;
}

Result<Bytes> ReadUpTo(int fd, std::size_t count, const ReadEnough& enough) {
    Bytes out;
    if (Status s = ReadInto(fd, out, count, enough); !s) return std::move(s).error();
    return out;
}

Result<Bytes> ReadBoundedFile(const FolderEntry& file, std::size_t maxBytes) {
    const std::string& path = file.path();
    Result<UniqueFd> fd = OpenRegularFile(file);
    if (!fd) return std::move(fd).error();
    const Error tooLarge{EFBIG, path + ": larger than " + std::to_string(maxBytes / 1024) + " KB",
                         "read"};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ErrnoError(errno, "fstat", path);
    if (static_cast<std::size_t>(st.st_size) > maxBytes) return tooLarge;
    // One byte more than allowed tells a file that grew while being read.
    Result<Bytes> bytes = ReadUpTo(fd->get(), maxBytes + 1);
    if (!bytes) return ErrnoError(bytes.error().errnum, "read", path);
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

namespace {

constexpr std::size_t kPendingRandomChars = 6;

// A fresh pending name: the prefix and random letters and digits.
std::string NewPendingName() {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kPendingRandomChars] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's random numbers the clock and the process still tell names apart.
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned long>(::getpid()) * 7919u + ++counter +
                          static_cast<unsigned long>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name(kPendingPrefix);
    for (unsigned char r : random) name += kChars[r % kChars.size()];
    return name;
}

// The numbers of name's backups in the open folder dir, in rising order.
std::vector<long> BackupNumbers(int dir, const std::string& name) {
    std::vector<long> numbers;
    const std::string prefix = name + ".~";
    (void)VisitFolder(dir, false, [&](std::string_view n, EntryKind) {
        if (n.size() > prefix.size() && n.substr(0, prefix.size()) == prefix && IsBackupName(n) &&
            n.find('~', prefix.size()) == n.size() - 1) {
            numbers.push_back(
                std::strtol(std::string(n.substr(prefix.size())).c_str(), nullptr, 10));
        }
    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string BackupName(const std::string& name, long number) {
    return name + ".~" + std::to_string(number) + "~";
}

// Keeps the newest keep of name's backups; the older ones go.
void PruneBackups(int dir, const std::string& name, int keep) {
    const std::vector<long> numbers = BackupNumbers(dir, name);
    const auto kept = static_cast<std::size_t>(std::max(keep, 0));
    for (std::size_t i = 0; i + kept < numbers.size(); ++i) {
        (void)::unlinkat(dir, BackupName(name, numbers[i]).c_str(), 0);
    }
}

std::string InFolderOf(const std::string& path, const std::string& name) {
    const std::string folder = FolderOf(path);
    if (folder == ".") return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

bool IsBackupName(std::string_view name) {
    // NAME.~N~: a name before it, and N digits without a leading zero.
    if (name.size() < 5 || name.back() != '~') return false;
    const std::size_t open = name.rfind(".~", name.size() - 2);
    if (open == std::string_view::npos || open == 0) return false;
    const std::string_view digits = name.substr(open + 2, name.size() - open - 3);
    if (digits.empty() || digits[0] == '0' || digits.size() > 9) return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsPendingName(std::string_view name) {
    return name.substr(0, kPendingPrefix.size()) == kPendingPrefix;
}

Result<PendingReplacement> PendingReplacement::Begin(const FolderEntry& target,
                                                     const ReplaceOptions& options) {
    const std::string& path = target.path();
    if (path.empty()) return ErrnoError(ENOENT, "open", "empty file name");
    FolderEntry place = target;
    struct stat link {};
    if (target.folder() >= 0 &&
        ::fstatat(target.folder(), target.name().c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
        // Only an entry that follows links gets here: a confined one refuses the link.
        if (!target.followsLinks()) return ErrnoError(ELOOP, "open", path);
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return ErrnoError(errno, "realpath", path);
        place = FolderEntry(std::string(real.get()));
    }
    Result<struct stat> st = place.Stat();
    if (st) {
        if (!S_ISREG(st->st_mode)) {
            return ErrnoError(S_ISDIR(st->st_mode) ? EISDIR : EINVAL, "open", path);
        }
        if (options.refuseReadOnly &&
            ((st->st_mode & S_IWUSR) == 0 ||
             ::faccessat(place.folder(), place.name().c_str(), W_OK, 0) != 0)) {
            return ErrnoError(EACCES, "open", path);
        }
    } else if (st.error().errnum != ENOENT) {
        return std::move(st).error();
    }
    if (place.folder() < 0) return ErrnoError(ENOENT, "open", path);

    PendingReplacement p;
    p.target_ = std::move(place);
    p.options_ = options;
    for (int attempt = 0;; ++attempt) {
        std::string name = NewPendingName();
        Result<UniqueFd> fd = p.target_.Sibling(name).Open(O_RDWR | O_CREAT | O_EXCL, 0600);
        if (!fd) {
            if (fd.error().errnum == EEXIST && attempt < 100) continue;
            return ErrnoError(fd.error().errnum, "create", InFolderOf(path, name));
        }
        // Held while the file is open: a program starting meanwhile leaves the file alone.
        (void)::flock(fd->get(), LOCK_EX | LOCK_NB);
        // The content is written with plain blocking writes.
        const int fl = ::fcntl(fd->get(), F_GETFL);
        if (fl >= 0) (void)::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK);
        p.fd_ = std::move(*fd);
        p.pendingName_ = std::move(name);
        return p;
    }
}

std::string PendingReplacement::pendingPath() const {
    if (pendingName_.empty()) return {};
    return InFolderOf(target_.path(), pendingName_);
}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      pendingName_(std::exchange(other.pendingName_, {})),
      options_(other.options_),
      committed_(other.committed_) {}

PendingReplacement& PendingReplacement::operator=(PendingReplacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        fd_ = std::move(other.fd_);
        target_ = std::move(other.target_);
        pendingName_ = std::exchange(other.pendingName_, {});
        options_ = other.options_;
        committed_ = other.committed_;
    }
    return *this;
}

Status PendingReplacement::Write(std::string_view data) {
    Status s = WriteAll(fd_.get(), data, options_.write);
    if (!s) return s.error().retold(target() + ": " + s.error().description, "write");
    return s;
}

Status PendingReplacement::Commit() {
    const std::string& path = target_.path();
    if (!fd_.valid()) return ErrnoError(EBADF, "commit", path);
    // Some file systems cannot flush a file (EINVAL); the content is then as safe as they allow.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) return ErrnoError(errno, "fsync", path);
    if (committed_) return {};

    const int dir = target_.folder();
    const char* name = target_.name().c_str();
    const char* pending = pendingName_.c_str();
    Result<struct stat> old = target_.Stat();
    const bool replaces = old.ok();
    if (replaces && !S_ISREG(old->st_mode)) {
        // Something else took the name meanwhile: a link or a folder is never replaced.
        return ErrnoError(S_ISDIR(old->st_mode) ? EISDIR : EINVAL, "rename", path);
    }
    if (replaces && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        // Only the superuser may hand the file back to its owner; otherwise it stays ours.
        if (::fchown(fd_.get(), old->st_uid, old->st_gid) != 0) {
        }
    }
    const mode_t mode =
        replaces ? (old->st_mode & 07777) : (options_.newFileMode & ~CurrentUmask());
    if (::fchmod(fd_.get(), mode) != 0) return ErrnoError(errno, "fchmod", path);

    if (options_.createOnly) {
        if (::linkat(dir, pending, dir, name, 0) == 0) {
            (void)::unlinkat(dir, pending, 0);
        } else if (errno == EEXIST) {
            return ErrnoError(EEXIST, "link", path);
        } else {
            // A file system without hard links: check, then rename (a narrow window remains).
            struct stat lst {};
            if (::fstatat(dir, name, &lst, AT_SYMLINK_NOFOLLOW) == 0)
                return ErrnoError(EEXIST, "link", path);
            if (::renameat(dir, pending, dir, name) != 0) return ErrnoError(errno, "rename", path);
        }
    } else {
        // The old content stays as the next backup: a second name for the same file, made just
        // before the rename, so that the replaced file never goes missing in between.
        std::string backup;
        if (replaces && options_.keepVersions > 0) {
            const std::vector<long> numbers = BackupNumbers(dir, target_.name());
            backup = BackupName(target_.name(), numbers.empty() ? 1 : numbers.back() + 1);
            if (::linkat(dir, name, dir, backup.c_str(), 0) != 0) backup.clear();
        }
        if (::renameat(dir, pending, dir, name) != 0) {
            const int err = errno;
            if (!backup.empty()) (void)::unlinkat(dir, backup.c_str(), 0);
            return ErrnoError(err, "rename", path);
        }
        if (!backup.empty()) PruneBackups(dir, target_.name(), options_.keepVersions);
    }
    pendingName_.clear();
    committed_ = true;
    // Makes the rename (or link) itself durable. A failure here no longer endangers either
    // version of the file, so it is not reported.
    if (Result<UniqueFd> folder = target_.OpenFolderForReading(); folder)
        (void)::fsync(folder->get());
    return {};
}

void PendingReplacement::Abandon() {
    (void)fd_.reset();
    if (!pendingName_.empty()) (void)::unlinkat(target_.folder(), pendingName_.c_str(), 0);
    pendingName_.clear();
}

Status ReplaceFileAtomic(const FolderEntry& file, std::string_view bytes,
                         const ReplaceOptions& options) {
    Result<PendingReplacement> pending = PendingReplacement::Begin(file, options);
    if (!pending) return std::move(pending).error();
    if (Status s = pending->Write(bytes); !s) return s;
    // The flush inside the commit reports a write the disk refused late.
    return pending->Commit();
}

namespace {

// Removes the stale pending files of the open folder dir and, depth levels down, of its folders;
// folders counts down the folders that may still be read.
std::size_t SweepFolder(int dir, int depth, int& folders) {
    if (folders-- <= 0) return 0;
    Result<std::vector<FolderItem>> items = ReadFolder(dir, false);
    if (!items) return 0;
    std::size_t removed = 0;
    for (const FolderItem& item : *items) {
        if (item.kind == EntryKind::Folder && depth > 0) {
            Result<UniqueFd> sub = OpenBeneath(dir, item.name, O_PATH | O_DIRECTORY);
            if (sub) removed += SweepFolder(sub->get(), depth - 1, folders);
            continue;
        }
        if (item.kind != EntryKind::File || !IsPendingName(item.name)) continue;
        Result<UniqueFd> fd = OpenBeneath(dir, item.name, O_RDONLY);
        if (!fd) continue;
        // A running program holds its pending files locked; a free one was left behind.
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Only the file that was checked goes, not one that took its name meanwhile.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd->get(), &held) != 0 ||
            ::fstatat(dir, item.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
            continue;
        }
        if (::unlinkat(dir, item.name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// Deep and wide enough for any folder tree an Organiser's names lead into, and a bound on the
// time a start takes where the download folder is a whole home folder.
constexpr int kSweepDepth = 8;
constexpr int kSweepFolders = 2000;

}  // namespace

std::size_t RemoveStalePendingFiles(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    int folders = kSweepFolders;
    return SweepFolder(dir.get(), kSweepDepth, folders);
}

}  // namespace kestrel
