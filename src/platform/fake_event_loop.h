#pragma once
// An event loop on a fake clock for deterministic tests: time moves only through advance().
// Watched descriptors (pseudo-terminals in tests) are polled at every step, optionally waiting a
// little real time so that the kernel can pass bytes between the two ends.
#include "platform/event_loop.h"
#include "platform/timer_set.h"

namespace kestrel {

class FakeEventLoop final : public EventLoop {
  public:
    FakeEventLoop();
    std::unique_ptr<Timer> createTimer() override { return set_.createTimer(); }
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler) override {
        return set_.watchReadable(fd, std::move(handler));
    }
    std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler) override {
        return set_.watchWritable(fd, std::move(handler));
    }
    void post(std::function<void()> fn) override { set_.post(std::move(fn)); }
    int64_t nowMs() const override { return now_; }
    // Runs the posted functions, the timers due now and the ready watches until nothing more
    // happens at this instant.
    int run() override;
    void quit(int code) override {
        quit_ = true;
        code_ = code;
    }
    bool quitRequested() const override { return quit_; }

    // Moves the clock forward by ms in steps of at most stepMs, firing each timer at its due time.
    void advance(int64_t ms, int64_t stepMs = 1);
    // Real milliseconds each step may wait for a watched descriptor (0: never wait).
    void setRealPollMs(int ms) { realPollMs_ = ms; }
    // How many timer handlers have run so far (wake-ups of an idle program).
    uint64_t timerFirings() const { return set_.firings(); }

  private:
    void settle();
    TimerSet set_;
    int64_t now_ = 0;
    int realPollMs_ = 0;
    bool quit_ = false;
    int code_ = 0;
};

}  // namespace kestrel
