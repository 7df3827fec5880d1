#include "support/swap_race.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrel::test {

SwapRacer::SwapRacer(const std::string& folder, std::string a, std::string b)
    : dir_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      a_(std::move(a)),
      b_(std::move(b)) {
    if (dir_ < 0) std::abort();
    thread_ = std::thread([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (::renameat2(dir_, a_.c_str(), dir_, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        }
    });
}

SwapRacer::~SwapRacer() {
    stop_ = true;
    thread_.join();
    // An odd number of exchanges leaves the names swapped: one more puts them back.
    if (swaps_ % 2 != 0) (void)::renameat2(dir_, a_.c_str(), dir_, b_.c_str(), RENAME_EXCHANGE);
    ::close(dir_);
}

}  // namespace kestrel::test
