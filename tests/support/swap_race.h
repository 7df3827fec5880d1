#pragma once
// A second thread that keeps exchanging two names of one folder (renameat2 with RENAME_EXCHANGE),
// as a hostile local user would swap a file or a folder for a symbolic link between the server's
// check and its open. Both names must exist.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kestrel::test {

class SwapRacer {
  public:
    SwapRacer(const std::string& folder, std::string a, std::string b);
    ~SwapRacer();  // stops the thread and leaves the names as they were at the start
    SwapRacer(const SwapRacer&) = delete;
    SwapRacer& operator=(const SwapRacer&) = delete;

    // Exchanges done so far.
    [[nodiscard]] long swaps() const { return swaps_; }
    // No exchange happens while the lock is held (to put things back between tries).
    [[nodiscard]] std::unique_lock<std::mutex> Hold() {
        return std::unique_lock<std::mutex>(mutex_);
    }

  private:
    int dir_ = -1;
    std::string a_;
    std::string b_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace kestrel::test
