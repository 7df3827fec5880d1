#include "platform/fake_event_loop.h"

namespace kestrel {

FakeEventLoop::FakeEventLoop() : set_([this] { return now_; }) {}

void FakeEventLoop::settle() {
    for (int guard = 0; guard < 1000; ++guard) {
        bool ran = set_.runPosted();
        ran = set_.pollWatches(realPollMs_ > 0 && set_.hasWatches() ? realPollMs_ : 0) || ran;
        ran = set_.fireDue() || ran;
        if (!ran) return;
    }
}

int FakeEventLoop::run() {
    settle();
    return code_;
}

void FakeEventLoop::advance(int64_t ms, int64_t stepMs) {
    if (stepMs < 1) stepMs = 1;
    const int64_t end = now_ + ms;
    settle();
    while (now_ < end) {
        int64_t next = now_ + stepMs;
        int64_t due = set_.nextDue();
        if (due > now_ && due < next) next = due;
        if (next > end) next = end;
        now_ = next;
        settle();
    }
}

}  // namespace kestrel
