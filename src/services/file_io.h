#pragma once
// Folder helpers of the file services: listings without the program's pending files, and paths
// joined with one separator.
#include <string>
#include <vector>

#include "common/result.h"

namespace kestrel {

// The names in folder (files and sub-folders, without "." and ".." and pending files), sorted.
// Fails with the errno of opendir or readdir when the folder cannot be read.
[[nodiscard]] Result<std::vector<std::string>> ListFolder(const std::string& folder);

// folder + "/" + name with exactly one separator.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kestrel
