#pragma once
// Small POSIX wrappers for the program's file work: opening into an owned descriptor, complete
// reads and writes, and replacing a file atomically. Every failure is an Error whose number is
// the errno value, whose description names the file, and whose source is the failing call
// ("open", "read", "write", "rename", ...). Reason codes for the Organiser are made from these
// errors by the services (FileErrorToCode), never here.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/folder_entry.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace kestrel {

// The call every complete write goes through: write(2), or a test's failing stand-in.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
ssize_t PosixWrite(int fd, const void* data, size_t size);

// Name prefix of the pending files that replace a target in its own folder. The program's folder
// listings and name lookups leave such files out.
inline constexpr std::string_view kPendingPrefix = ".kestrel-";

// The folder that holds path: what comes before its last "/" ("/" for a file at the root, "."
// for a bare name).
[[nodiscard]] std::string FolderOf(const std::string& path);
// The name a path is shown by: what follows its last "/" or "\".
[[nodiscard]] std::string FileNameOf(const std::string& path);

// Opens path with flags (O_CLOEXEC is always added) and, for a new file, mode before the umask.
[[nodiscard]] Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0666);

// Opens an existing regular file for reading, without blocking. Nothing else is kept open: a
// folder gives EISDIR, a FIFO, device or socket EINVAL (a FIFO would block the one event thread,
// a device never end); a confined entry that is a symbolic link gives ELOOP.
[[nodiscard]] Result<UniqueFd> OpenRegularFile(const FolderEntry& file);

// Sees each piece of a read as it arrives; reading stops once it returns true.
using ReadEnough = std::function<bool(std::string_view piece)>;

// Reads from the descriptor's position to the end of the file, or until enough says so.
[[nodiscard]] Result<Bytes> ReadAll(int fd, const ReadEnough& enough = {});

// Reads at most count bytes from the descriptor's position; fewer only at the end of the file,
// or when enough says so.
[[nodiscard]] Result<Bytes> ReadUpTo(int fd, std::size_t count, const ReadEnough& enough = {});

// Reads a whole regular file (refusals as OpenRegularFile) of at most maxBytes: a larger one is
// refused with EFBIG without being read, and so is one that grows beyond it while being read.
[[nodiscard]] Result<Bytes> ReadBoundedFile(const FolderEntry& file, std::size_t maxBytes);

// Writes all of data at the descriptor's position through write. A write that takes no byte
// counts as a full disk (ENOSPC).
[[nodiscard]] Status WriteAll(int fd, std::string_view data, WriteFunction write = &PosixWrite);

struct ReplaceOptions {
    // Permission bits of a file that did not exist, before the umask; an existing target keeps
    // its own bits (and, where the system allows it, its owner).
    mode_t newFileMode = 0666;
    // A target its owner may not write is refused with EACCES, even for the superuser: the user
    // marked it read-only.
    bool refuseReadOnly = false;
    // The target must not exist when the content is committed: one that appeared in the meantime
    // gives EEXIST and is left alone.
    bool createOnly = false;
    // Every write of content goes through this call.
    WriteFunction write = &PosixWrite;
    // A target that is replaced keeps its old content as a numbered backup beside it,
    // "NAME.~N~" (each one the next number), made in the same step as the replacement; at most
    // this many backups of the name stay, the oldest going first. 0 makes none and removes none.
    int keepVersions = 0;
};

// True for a name in the numbered backups' form "NAME.~N~" (N a number from 1).
[[nodiscard]] bool IsBackupName(std::string_view name);

// A replacement being written piece by piece: a pending file in the target's folder that takes
// the target's place at Commit, or goes away at Abandon (the destructor abandons what was not
// committed). Until the commit the target is untouched. The pending file is created, renamed and
// removed through the folder's descriptor, and it stays locked (flock) while it is open, which
// tells it from one left behind by a program that was killed. A symbolic link as target of an
// entry that follows links keeps pointing at its file, which gets the new content; a confined
// entry refuses it (ELOOP).
class PendingReplacement {
  public:
    // Checks the target and creates the pending file. Errors: an empty path or a missing folder
    // (ENOENT), a folder as target (EISDIR), any other target that is not a regular file
    // (EINVAL), a read-only target with refuseReadOnly (EACCES), a folder the pending file cannot
    // be created in.
    [[nodiscard]] static Result<PendingReplacement> Begin(const FolderEntry& target,
                                                          const ReplaceOptions& options = {});
    PendingReplacement(PendingReplacement&& other) noexcept;
    PendingReplacement& operator=(PendingReplacement&& other) noexcept;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    ~PendingReplacement() { Abandon(); }

    // The pending file, open for reading and writing; after the commit it is the target.
    [[nodiscard]] int fd() const { return fd_.get(); }
    // Writes data at the descriptor's position through the options' write call.
    [[nodiscard]] Status Write(std::string_view data);
    // Flushes the content to the disk and puts it in the target's place: the permission bits and
    // owner of the file it replaces, the old file linked to its next backup name where versions
    // are kept, then rename (with createOnly: link, so that a target that appeared in the
    // meantime gives EEXIST), then the folder is flushed and backups beyond keepVersions go. A
    // failed rename takes its backup back. The descriptor stays open on what is now the target;
    // a second commit only flushes again.
    [[nodiscard]] Status Commit();
    // Closes the file and removes the pending file unless it was committed.
    void Abandon();

    [[nodiscard]] bool committed() const { return committed_; }
    // The file that is replaced (a symbolic link's own file).
    [[nodiscard]] const std::string& target() const { return target_.path(); }
    [[nodiscard]] const FolderEntry& targetEntry() const { return target_; }
    // The pending file's path; empty once committed or abandoned.
    [[nodiscard]] std::string pendingPath() const;

  private:
    PendingReplacement() = default;

    UniqueFd fd_;
    FolderEntry target_;
    std::string pendingName_;
    ReplaceOptions options_;
    bool committed_ = false;
};

// Replaces the whole content of path with bytes through a PendingReplacement. On any failure
// the old file is as it was and no pending file is left behind.
[[nodiscard]] Status ReplaceFileAtomic(const FolderEntry& file, std::string_view bytes,
                                       const ReplaceOptions& options = {});

// True for a name in the pending files' form.
[[nodiscard]] bool IsPendingName(std::string_view name);

// Removes the pending files in folder and in the folders below it (no symbolic link followed,
// at most 8 levels and 2,000 folders) that no running program holds locked: those a killed
// program left behind. Returns how many went; a folder that cannot be read is passed over.
std::size_t RemoveStalePendingFiles(const std::string& folder);

}  // namespace kestrel
