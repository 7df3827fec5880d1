#pragma once
// Folder helpers of the file services: listings without the program's pending files, and paths
// joined with one separator.
#include <string>
#include <vector>

#include "common/folder_entry.h"
#include "common/result.h"

namespace kestrel {

// The entries of the open folder dirfd (files, sub-folders and others, without "." and ".." and
// pending files), sorted by name, each with its kind (see ReadFolder). Fails with the errno of
// the open or of readdir when the folder cannot be read.
[[nodiscard]] Result<std::vector<FolderItem>> ListFolderAt(int dirfd, bool followLinks);

// The names in folder (as ListFolderAt, following links), sorted.
[[nodiscard]] Result<std::vector<std::string>> ListFolder(const std::string& folder);

// True for a name the Organiser never sees nor reaches: the program's pending files and the
// numbered backups of replaced files ("NAME.~N~").
[[nodiscard]] bool IsHiddenName(std::string_view name);

// folder + "/" + name with exactly one separator.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kestrel
