#pragma once
// The timer, watch and posted-function bookkeeping shared by PollEventLoop and FakeEventLoop;
// only the clock and the way of waiting differ between them. Posted functions run after each
// timer or watch handler returns.
#include <poll.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace kestrel {

class TimerSet {
  public:
    explicit TimerSet(std::function<int64_t()> now) : now_(std::move(now)) {}
    ~TimerSet();
    std::unique_ptr<Timer> createTimer();
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler);
    std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler);

    // Queues fn for runPosted().
    void post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }
    bool hasPosted() const { return !posted_.empty(); }
    // Runs the posted functions, those they post included, in order. Returns true when one ran.
    bool runPosted();

    // Earliest due time of an enabled timer, or -1 when none runs.
    int64_t nextDue() const;
    // Runs the timers due at or before now, each at most once, in due order.
    // Returns true when at least one fired.
    bool fireDue();
    // Polls the enabled watches with the given timeout (ms, -1 forever) and runs the handlers of
    // the ready ones. Returns true when a handler ran.
    bool pollWatches(int timeoutMs);
    bool hasWatches() const;
    // How many timer handlers have run (for counting wake-ups).
    uint64_t firings() const { return firings_; }

    struct TimerRec;
    struct WatchRec;

  private:
    std::function<int64_t()> now_;
    std::vector<std::shared_ptr<TimerRec>> timers_;
    std::vector<std::shared_ptr<WatchRec>> watches_;
    std::deque<std::function<void()>> posted_;
    // What poll() is given, kept from one wake-up to the next while no watch changes.
    std::vector<pollfd> pollFds_;
    std::vector<std::shared_ptr<WatchRec>> pollRecs_;
    bool watchesChanged_ = true;
    uint64_t armCounter_ = 0;
    uint64_t firings_ = 0;
    std::unique_ptr<FdWatch> addWatch(int fd, short events, std::function<void()> handler);
    friend class TimerImpl;
    friend class WatchImpl;
};

}  // namespace kestrel
