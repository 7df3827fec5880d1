#pragma once
// What one folder holds, read once and used again while the folder is unchanged: the listing in
// name order (without pending files), an index for lookups without regard to case, and the
// short names, worked out when first asked for. Large folders make FILE listings and name
// lookups read and sort every entry each time otherwise; the kernel's own reading of 100,000
// entries takes tens of milliseconds.
//
// Promises: a snapshot is used again only while the folder's identity and change times are the
// ones it was read with, and only when they were already older than the file system's time
// stamp granularity when it was read (a change in the same tick would not show); otherwise the
// folder is read anew. Only the last folder read is kept.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/folder_entry.h"
#include "common/result.h"

namespace kestrel {

class FolderSnapshot {
  public:
    // The snapshot of the open folder dirfd: the kept one where it still holds, else a new one.
    // Errors: those of reading the folder.
    [[nodiscard]] static Result<std::shared_ptr<const FolderSnapshot>> Of(int dirfd,
                                                                          bool followLinks);

    // The kept snapshot of the open folder where it still holds, else null (nothing is read).
    [[nodiscard]] static std::shared_ptr<const FolderSnapshot> Kept(int dirfd, bool followLinks);
    // True when the folder has been unchanged long enough for a snapshot of it to be kept.
    [[nodiscard]] static bool Settled(int dirfd);

    // Entry names in name order, without the program's hidden names, and their kinds.
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
    [[nodiscard]] const std::vector<EntryKind>& kinds() const { return kinds_; }
    // The first entry in name order equal to name without regard to case.
    [[nodiscard]] std::optional<std::string> FindIgnoringCase(std::string_view name) const;
    // ShortNamesFor(names()), worked out once.
    [[nodiscard]] const std::vector<std::string>& shortNames() const;

  private:
    std::vector<std::string> names_;
    std::vector<EntryKind> kinds_;
    mutable std::optional<std::unordered_map<std::string, std::size_t>> byLowerCase_;
    mutable std::optional<std::vector<std::string>> shortNames_;
};

}  // namespace kestrel
