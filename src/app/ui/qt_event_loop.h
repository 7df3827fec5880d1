#pragma once
// The event loop of the window: the same EventLoop the headless program runs on, carried by Qt's
// own loop, so that the link behaves the same on the wire with and without a window. Timers are
// QTimers, descriptor watches QSocketNotifiers, posted functions queued calls; a QCoreApplication
// must exist for its lifetime.
//
// It also keeps watch for the fault the whole design rules out: an event loop run from inside a
// timer or watch handler (a modal dialog's exec(), a processEvents call), which would let the
// server's events nest.
#include <QObject>
#include <cstdint>

#include "platform/event_loop.h"

namespace kestrel {

class QtEventLoop final : public EventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;
    std::unique_ptr<Timer> createTimer() override;
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler) override;
    std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler) override;
    void post(std::function<void()> fn) override;
    // Runs due timers, ready descriptors and window events without waiting (for tests that
    // spin the loop by hand).
    void processPendingEvents();
    int64_t nowMs() const override;
    // Runs the application's event loop until quit().
    int run() override;
    void quit(int code) override;
    bool quitRequested() const override { return quit_; }
    // How often Qt's event dispatcher woke up while a timer or watch handler was running: a
    // nested event loop. 0 in a sound program.
    uint64_t nestedLoops() const;

  private:
    QObject context_;  // posted calls die with the loop
    bool quit_ = false;
    bool running_ = false;
    int code_ = 0;
};

}  // namespace kestrel
