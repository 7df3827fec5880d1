#pragma once
// The event loop of the headless program: poll() on the watched descriptors, woken for the
// earliest timer; an idle program sleeps until its next time-out.
#include "platform/event_loop.h"
#include "platform/timer_set.h"

namespace kestrel {

class PollEventLoop final : public EventLoop {
  public:
    PollEventLoop();
    std::unique_ptr<Timer> createTimer() override { return set_.createTimer(); }
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler) override {
        return set_.watchReadable(fd, std::move(handler));
    }
    std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler) override {
        return set_.watchWritable(fd, std::move(handler));
    }
    void post(std::function<void()> fn) override { set_.post(std::move(fn)); }
    int64_t nowMs() const override;
    int run() override;
    void quit(int code) override {
        quit_ = true;
        code_ = code;
    }
    bool quitRequested() const override { return quit_; }

  private:
    TimerSet set_;
    bool quit_ = false;
    int code_ = 0;
};

}  // namespace kestrel
