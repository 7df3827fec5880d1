#include "services/file_io.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel {

int WriteAll(WriteFunction write, int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& err) {
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        err = errno;
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == ".." || n.substr(0, kPendingPrefix.size()) == kPendingPrefix) {
            continue;
        }
        names.emplace_back(n);
    }
    err = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return err == 0;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace kestrel
