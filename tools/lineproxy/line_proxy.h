#pragma once
// A faulty serial cable between two programs: two pseudo-terminal pairs, one for each end, and a
// thread that copies the bytes between their master sides through a FaultyLine. Each end opens
// its slave path as it would open a serial device.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"
#include "common/unique_fd.h"
#include "faulty_line.h"

namespace kestrel::lineproxy {

class LineProxy {
  public:
    // Errors: the failing openpty, pipe or fcntl with its errno.
    static Result<std::unique_ptr<LineProxy>> Open(const FaultMix& mix, uint64_t seed);
    ~LineProxy();  // stops the copying
    LineProxy(const LineProxy&) = delete;
    LineProxy& operator=(const LineProxy&) = delete;

    // The slave path each end opens.
    const std::string& path(End end) const { return ends_[end].slavePath; }
    // Starts copying (once). Bytes written before are kept in the terminals until then.
    void start();
    // Stops copying and waits for the thread; what is still in transit is dropped.
    void stop();
    LineStats stats() const;

  private:
    struct EndPty {
        UniqueFd master;
        UniqueFd slaveKeep;  // keeps the slave configured (and the master readable) between opens
        std::string slavePath;
        Bytes outgoing;  // due bytes the terminal has not taken yet
    };
    LineProxy(const FaultMix& mix, uint64_t seed) : line_(mix, seed) {}
    void run();
    bool pump(End end, int64_t nowMs);

    FaultyLine line_;
    mutable std::mutex statsMutex_;
    EndPty ends_[2];
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace kestrel::lineproxy
