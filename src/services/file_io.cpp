#include "services/file_io.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "common/file_ops.h"

namespace kestrel {

Result<std::vector<std::string>> ListFolder(const std::string& folder) {
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return ErrnoError(errno, "opendir", folder);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;  // readdir tells its end from a failure only by errno
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) break;
        const std::string_view n = e->d_name;
        if (n == "." || n == ".." || n.substr(0, kPendingPrefix.size()) == kPendingPrefix) {
            continue;
        }
        names.emplace_back(n);
    }
    if (errno != 0) return ErrnoError(errno, "readdir", folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace kestrel
