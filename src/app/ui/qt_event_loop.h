#pragma once
// The event loop of the window: the same EventLoop the headless program runs on, carried by Qt's
// own loop, so that the link behaves the same on the wire with and without a window. Timers are
// QTimers, descriptor watches QSocketNotifiers; a QCoreApplication must exist for its lifetime.
#include "platform/event_loop.h"

namespace kestrel {

class QtEventLoop final : public EventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;
    std::unique_ptr<Timer> createTimer() override;
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler) override;
    std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler) override;
    // Runs due timers, ready descriptors and window events without waiting (for tests that
    // spin the loop by hand).
    void processPendingEvents();
    int64_t nowMs() const override;
    // Runs the application's event loop until quit().
    int run() override;
    void quit(int code) override;
    bool quitRequested() const override { return quit_; }

  private:
    bool quit_ = false;
    bool running_ = false;
    int code_ = 0;
};

}  // namespace kestrel
