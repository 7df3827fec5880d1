#pragma once
// Where a file is: a descriptor of the folder that holds it and its name in that folder. Every
// open of a file the Organiser names goes through here. Names are resolved from a folder's
// descriptor (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else
// openat with O_NOFOLLOW one name at a time), so a folder or a file swapped for a symbolic link
// after a check never leads anywhere else; every open is non-blocking and checked with fstat
// afterwards, so a FIFO or a device put in a file's place never holds the server up.
//
// Errors are the errno of the failing call: ELOOP for a symbolic link where none may be
// followed, EXDEV for a ".." that would leave the folder, EISDIR or EINVAL for a folder or
// anything else that is not a regular file where a file is wanted.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace kestrel {

// Opens relative (names separated by "/"; "" or "." is the folder itself) beneath the folder
// dirfd without following a symbolic link in any of its names; ".." is refused (EXDEV). flags
// always get O_CLOEXEC, and O_NOCTTY | O_NONBLOCK unless they hold O_PATH.
[[nodiscard]] Result<UniqueFd> OpenBeneath(int dirfd, std::string_view relative, int flags,
                                           mode_t mode = 0);

// For tests: true makes OpenBeneath resolve step by step even where the kernel has openat2.
void ForceStepByStepResolution(bool force);
// True while OpenBeneath resolves with openat2.
[[nodiscard]] bool ResolvesWithOpenat2();

// What a folder listing says of an entry.
enum class EntryKind { File, Folder, Other };
struct FolderItem {
    std::string name;
    EntryKind kind = EntryKind::Other;
};
// Every entry of the open folder dirfd but "." and "..", unsorted, its kind from the directory
// entry's type where the file system gives it, else from fstatat relative to the folder. With
// followLinks a symbolic link counts as what it points at, else as Other.
[[nodiscard]] Result<std::vector<FolderItem>> ReadFolder(int dirfd, bool followLinks);
// The same entries, one call of visit each, without keeping them.
[[nodiscard]] Status VisitFolder(
    int dirfd, bool followLinks,
    const std::function<void(std::string_view name, EntryKind kind)>& visit);

class FolderEntry {
  public:
    // No place at all: every operation fails with ENOENT.
    FolderEntry() = default;
    // The place of a path as given: its folder is opened following symbolic links, and a link
    // as the last name is followed too. For the program's own files and for tests; a path whose
    // folder cannot be opened gives an entry whose operations fail with that error.
    FolderEntry(const std::string& path);  // NOLINT(google-explicit-constructor)
    FolderEntry(const char* path) : FolderEntry(std::string(path)) {}  // NOLINT
    // name (one name, no "/") in the folder, which must be an O_PATH or read descriptor. Unless
    // followLinks, the name is never followed as a symbolic link. path is what the entry is
    // called in messages and on the display.
    FolderEntry(std::shared_ptr<const UniqueFd> folder, std::string name, std::string path,
                bool followLinks);

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    // The folder's descriptor; -1 when it could not be opened.
    [[nodiscard]] int folder() const { return folder_ ? folder_->get() : -1; }
    [[nodiscard]] bool followsLinks() const { return followLinks_; }
    [[nodiscard]] bool empty() const { return path_.empty(); }

    // Another name in the same folder.
    [[nodiscard]] FolderEntry Sibling(const std::string& name) const;

    // Opens the entry (see OpenBeneath for the flags added).
    [[nodiscard]] Result<UniqueFd> Open(int flags, mode_t mode = 0666) const;
    // Opens an existing regular file for reading; EISDIR for a folder, EINVAL for anything else.
    [[nodiscard]] Result<UniqueFd> OpenRegular() const;
    // The entry's status: the link itself unless links are followed. ENOENT when missing.
    [[nodiscard]] Result<struct stat> Stat() const;
    // Removes the entry (a file).
    [[nodiscard]] Status Remove() const;
    // A read descriptor of the folder (for listings and for flushing it).
    [[nodiscard]] Result<UniqueFd> OpenFolderForReading() const;

  private:
    Error FolderError() const;

    std::shared_ptr<const UniqueFd> folder_;
    std::string name_;
    std::string path_;
    int folderErrno_ = ENOENT;
    bool followLinks_ = true;
};

}  // namespace kestrel
