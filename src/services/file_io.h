#pragma once
// Small POSIX helpers of the file services: an owned descriptor, complete writes through a
// replaceable write function (the seam through which tests make the disk full), folder listings.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace kestrel {


using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

// Writes all of data at the descriptor's position. Returns 0 or the errno of the failure.
[[nodiscard]] int WriteAll(WriteFunction write, int fd, std::string_view data);

// Temporary files that replace a target in its own folder start with this; listings and short
// names leave them out.
inline constexpr std::string_view kPendingPrefix = ".kestrel-";

// The names in folder (files and sub-folders, without "." and ".." and pending files), sorted.
// Returns false and sets err (errno) when the folder cannot be read.
[[nodiscard]] bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& err);

// folder + "/" + name with exactly one separator.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kestrel
