#pragma once
// Small POSIX helpers of the file services: an owned descriptor, complete writes through a
// replaceable write function (the seam through which tests make the disk full), folder listings.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// A file descriptor closed when the object goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor; returns 0 or the errno of a failed close.
    int reset(int fd = -1);

  private:
    int fd_ = -1;
};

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
