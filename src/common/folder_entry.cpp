#include "common/folder_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "common/file_ops.h"

namespace kestrel {
namespace {

std::atomic<bool> gForceStepByStep{false};
// Cleared for good once the kernel says it has no openat2.
std::atomic<bool> gKernelHasOpenat2{true};

int AddedFlags(int flags) {
    if ((flags & O_PATH) != 0) return flags | O_CLOEXEC;
    return flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

int RetryOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::openat(dirfd, name, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// One openat2 call; -1 with errno set. ENOSYS marks the kernel as lacking it.
int Openat2(int dirfd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
    // O_TMPFILE holds O_DIRECTORY's bit: only all of it asks for a new file.
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve =
        static_cast<uint64_t>(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere in the system raced the lookup; it is safe to try again.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOSYS) gKernelHasOpenat2 = false;
        return -1;
    }
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of relative without "" and "."; false when one is "..".
bool SplitNames(std::string_view relative, std::vector<std::string>& names) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view n = relative.substr(start, end - start);
        if (n == "..") return false;
        if (!n.empty() && n != ".") names.emplace_back(n);
        start = end + 1;
    }
    return true;
}

// After an openat with O_NOFOLLOW of name in dir failed with ENOTDIR for a folder wanted:
// ELOOP when name is a link (as openat2 says), else ENOTDIR.
void LinkOrNotFolder(int dir, const std::string& name) {
    struct stat st {};
    const bool link =
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : ENOTDIR;
}

// Name by name: every folder on the way opened with O_PATH | O_NOFOLLOW from the one before.
int StepByStep(int dirfd, const std::vector<std::string>& names, int flags, mode_t mode) {
    if (names.empty()) return RetryOpenat(dirfd, ".", flags, mode);
    UniqueFd here;
    int at = dirfd;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next =
            RetryOpenat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next < 0) {
            if (errno == ENOTDIR) LinkOrNotFolder(at, names[i]);
            return -1;
        }
        here.reset(next);
        at = next;
    }
    const int fd = RetryOpenat(at, names.back().c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) {
        if (errno == ENOTDIR && (flags & O_DIRECTORY) != 0) LinkOrNotFolder(at, names.back());
        return -1;
    }
    if ((flags & O_PATH) != 0 && (flags & O_DIRECTORY) == 0) {
        // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
            ::close(fd);
            errno = ELOOP;
            return -1;
        }
    }
    return fd;
}

}  // namespace

void ForceStepByStepResolution(bool force) {
    gForceStepByStep = force;
}

bool ResolvesWithOpenat2() {
    return !gForceStepByStep && gKernelHasOpenat2;
}

Result<UniqueFd> OpenBeneath(int dirfd, std::string_view relative, int flags, mode_t mode) {
    const std::string what(relative);
    std::vector<std::string> names;
    if (!SplitNames(relative, names)) return ErrnoError(EXDEV, "open", what);
    flags = AddedFlags(flags);
    int fd = -1;
    if (ResolvesWithOpenat2()) {
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : "/") + n;
        fd = Openat2(dirfd, joined.empty() ? "." : joined, flags, mode);
        if (fd < 0 && errno == ENOSYS) fd = StepByStep(dirfd, names, flags, mode);
    } else {
        fd = StepByStep(dirfd, names, flags, mode);
    }
    if (fd < 0) return ErrnoError(errno, "open", what);
    return UniqueFd(fd);
}

Status VisitFolder(int dirfd, bool followLinks,
                   const std::function<void(std::string_view name, EntryKind kind)>& visit) {
    // fdopendir takes over a descriptor of its own, so the caller's stays open.
    const int own = RetryOpenat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
    if (own < 0) return ErrnoError(errno, "open", "folder");
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        const int err = errno;
        ::close(own);
        return ErrnoError(err, "fdopendir", "folder");
    }
    int err = 0;
    for (;;) {
        errno = 0;  // readdir tells its end from a failure only by errno
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            err = errno;
            break;
        }
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || (type == DT_LNK && followLinks)) {
            struct stat st {};
            const int how = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
            if (::fstatat(own, e->d_name, &st, how) != 0) continue;  // gone meanwhile
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        visit(n, type == DT_REG   ? EntryKind::File
                 : type == DT_DIR ? EntryKind::Folder
                                  : EntryKind::Other);
    }
    ::closedir(dir);
    if (err != 0) return ErrnoError(err, "readdir", "folder");
    return {};
}

Result<std::vector<FolderItem>> ReadFolder(int dirfd, bool followLinks) {
    std::vector<FolderItem> items;
    Status s = VisitFolder(dirfd, followLinks, [&items](std::string_view name, EntryKind kind) {
        items.push_back({std::string(name), kind});
    });
    if (!s) return std::move(s).error();
    return items;
}

FolderEntry::FolderEntry(const std::string& path) : path_(path) {
    if (path.empty()) return;
    const std::size_t slash = path.rfind('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = FolderOf(path);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        folderErrno_ = errno;
        return;
    }
    folder_ = std::make_shared<const UniqueFd>(fd);
}

FolderEntry::FolderEntry(std::shared_ptr<const UniqueFd> folder, std::string name, std::string path,
                         bool followLinks)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(std::move(path)),
      followLinks_(followLinks) {}

Error FolderEntry::FolderError() const {
    return ErrnoError(folderErrno_, "open", path_.empty() ? "empty file name" : path_);
}

FolderEntry FolderEntry::Sibling(const std::string& name) const {
    FolderEntry e = *this;
    e.name_ = name;
    e.path_ = InFolder(FolderOf(path_), name);
    return e;
}

Result<UniqueFd> FolderEntry::Open(int flags, mode_t mode) const {
    if (folder() < 0) return FolderError();
    if (name_.empty() || name_.find('/') != std::string::npos)
        return ErrnoError(ENOENT, "open", path_);
    if (!followLinks_) {
        Result<UniqueFd> fd = OpenBeneath(folder(), name_, flags, mode);
        if (!fd) return ErrnoError(fd.error().errnum, "open", path_);
        return fd;
    }
    const int fd = RetryOpenat(folder(), name_.c_str(), AddedFlags(flags), mode);
    if (fd < 0) return ErrnoError(errno, "open", path_);
    return UniqueFd(fd);
}

Result<UniqueFd> FolderEntry::OpenRegular() const {
    Result<UniqueFd> fd = Open(O_RDONLY);
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ErrnoError(errno, "fstat", path_);
    if (!S_ISREG(st.st_mode))
        return ErrnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open", path_);
    return fd;
}

Result<struct stat> FolderEntry::Stat() const {
    if (folder() < 0) return FolderError();
    struct stat st {};
    const int how = followLinks_ ? 0 : AT_SYMLINK_NOFOLLOW;
    if (name_.empty() || ::fstatat(folder(), name_.c_str(), &st, how) != 0) {
        return ErrnoError(name_.empty() ? ENOENT : errno, "stat", path_);
    }
    return st;
}

Status FolderEntry::Remove() const {
    if (folder() < 0) return FolderError();
    if (::unlinkat(folder(), name_.c_str(), 0) != 0) return ErrnoError(errno, "unlink", path_);
    return {};
}

Result<UniqueFd> FolderEntry::OpenFolderForReading() const {
    if (folder() < 0) return FolderError();
    const int fd = RetryOpenat(folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return ErrnoError(errno, "open", FolderOf(path_));
    return UniqueFd(fd);
}

}  // namespace kestrel
