#include "platform/poll_event_loop.h"

#include "platform/monotonic_clock.h"

namespace kestrel {

PollEventLoop::PollEventLoop() : set_([this] { return nowMs(); }) {}

int64_t PollEventLoop::nowMs() const {
    return MonotonicMs();
}

int PollEventLoop::run() {
    while (!quit_) {
        set_.runPosted();
        if (quit_) break;
        int64_t due = set_.nextDue();
        int timeout = -1;
        if (due >= 0) {
            int64_t wait = due - nowMs();
            timeout = wait < 0 ? 0 : static_cast<int>(wait);
        }
        if (timeout < 0 && !set_.hasWatches()) break;  // nothing can ever happen again
        set_.pollWatches(timeout);
        if (quit_) break;
        set_.fireDue();
    }
    return code_;
}

}  // namespace kestrel
