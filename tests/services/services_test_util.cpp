#include "services_test_util.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::test {
namespace {
size_t gBudget = 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ssize_t DiskFullWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

void FailAfter(size_t bytes) {
    gBudget = bytes;
}

ssize_t BudgetWrite(int fd, const void* data, size_t size) {
    if (gBudget == 0) {
        errno = ENOSPC;
        return -1;
    }
    const size_t n = std::min(size, gBudget);
    const ssize_t written = ::write(fd, data, n);
    if (written > 0) gBudget -= static_cast<size_t>(written);
    return written;
}

}  // namespace kestrel::test
