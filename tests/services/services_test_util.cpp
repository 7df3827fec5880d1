#include "services_test_util.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::test {
namespace {
size_t gBudget = 0;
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
