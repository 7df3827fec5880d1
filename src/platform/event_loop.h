#pragma once
// The one-threaded event loop the whole program runs on: interval timers, watches on readable
// or writable file descriptors, and functions posted to run later. Every handler does its work
// and returns to the loop; nothing runs a loop from inside a handler. Two
// implementations: PollEventLoop (poll(), real clock) and FakeEventLoop (fake clock, for
// deterministic tests of time-outs); the window uses a Qt one.
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrel {

// An interval timer. While enabled it fires every interval, measured from the moment it was
// enabled or re-armed. A timer never fires again while its own handler is still running.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void setHandler(std::function<void()> handler) = 0;
    // Sets the interval; a running timer starts its full interval anew from now.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enabling a disabled timer starts its interval from now; enabling a running one changes
    // nothing.
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;
    // Sets the interval and enables the timer; the full interval runs from this moment.
    void arm(int ms) {
        setEnabled(false);
        setInterval(ms);
        setEnabled(true);
    }
};

// A watch on a file descriptor: while enabled, its handler runs whenever the descriptor is
// readable (or writable, for a write watch), or reports hang-up or an error, so that the reader or
// writer finds out.
class FdWatch {
  public:
    virtual ~FdWatch() = default;
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;
};

class EventLoop {
  public:
    virtual ~EventLoop() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
    virtual std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> handler) = 0;
    virtual std::unique_ptr<FdWatch> watchWritable(int fd, std::function<void()> handler) = 0;
    // Runs fn once, after the handler now running has returned (or on the loop's next turn when
    // none runs), in the order posted. What the server tells its presenters goes this way, so that
    // no presenter code runs inside the server's handling of an event.
    virtual void post(std::function<void()> fn) = 0;
    // Milliseconds on a monotonic clock.
    virtual int64_t nowMs() const = 0;
    // Runs until quit(); returns quit's code.
    virtual int run() = 0;
    virtual void quit(int code) = 0;
    virtual bool quitRequested() const = 0;
};

}  // namespace kestrel
