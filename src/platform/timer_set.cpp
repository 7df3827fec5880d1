#include "platform/timer_set.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kestrel {

struct TimerSet::TimerRec {
    std::function<void()> handler;
    int interval = 0;
    bool enabled = false;
    bool alive = true;
    bool running = false;
    int64_t due = 0;
    uint64_t seq = 0;  // keeps equal due times in the order they were armed
};

struct TimerSet::WatchRec {
    int fd = -1;
    short events = POLLIN;
    std::function<void()> handler;
    bool enabled = true;
    bool alive = true;
    bool running = false;
};

class TimerImpl final : public Timer {
  public:
    TimerImpl(TimerSet* set, std::shared_ptr<TimerSet::TimerRec> rec)
        : set_(set), rec_(std::move(rec)) {}
    ~TimerImpl() override { rec_->alive = false; }
    void setHandler(std::function<void()> handler) override { rec_->handler = std::move(handler); }
    void setInterval(int ms) override {
        rec_->interval = ms;
        if (rec_->enabled) restart();
    }
    int interval() const override { return rec_->interval; }
    void setEnabled(bool on) override {
        if (on == rec_->enabled) return;
        rec_->enabled = on;
        if (on) restart();
    }
    bool enabled() const override { return rec_->enabled; }

  private:
    void restart() {
        rec_->due = set_->now_() + rec_->interval;
        rec_->seq = ++set_->armCounter_;
    }
    TimerSet* set_;
    std::shared_ptr<TimerSet::TimerRec> rec_;
};

class WatchImpl final : public FdWatch {
  public:
    WatchImpl(TimerSet* set, std::shared_ptr<TimerSet::WatchRec> rec)
        : set_(set), rec_(std::move(rec)) {}
    ~WatchImpl() override {
        rec_->alive = false;
        set_->watchesChanged_ = true;
    }
    void setEnabled(bool on) override {
        if (on == rec_->enabled) return;
        rec_->enabled = on;
        set_->watchesChanged_ = true;
    }
    bool enabled() const override { return rec_->enabled; }

  private:
    TimerSet* set_;
    std::shared_ptr<TimerSet::WatchRec> rec_;
};

TimerSet::~TimerSet() = default;

bool TimerSet::runPosted() {
    bool ran = false;
    while (!posted_.empty()) {
        auto fn = std::move(posted_.front());
        posted_.pop_front();
        if (fn) fn();
        ran = true;
    }
    return ran;
}

std::unique_ptr<Timer> TimerSet::createTimer() {
    auto rec = std::make_shared<TimerRec>();
    timers_.push_back(rec);
    return std::make_unique<TimerImpl>(this, rec);
}

std::unique_ptr<FdWatch> TimerSet::watchReadable(int fd, std::function<void()> handler) {
    return addWatch(fd, POLLIN, std::move(handler));
}

std::unique_ptr<FdWatch> TimerSet::watchWritable(int fd, std::function<void()> handler) {
    return addWatch(fd, POLLOUT, std::move(handler));
}

std::unique_ptr<FdWatch> TimerSet::addWatch(int fd, short events, std::function<void()> handler) {
    auto rec = std::make_shared<WatchRec>();
    rec->fd = fd;
    rec->events = events;
    rec->handler = std::move(handler);
    watches_.push_back(rec);
    watchesChanged_ = true;
    return std::make_unique<WatchImpl>(this, rec);
}

int64_t TimerSet::nextDue() const {
    int64_t best = -1;
    for (const auto& t : timers_) {
        if (!t->alive || !t->enabled || t->interval <= 0 || t->running) continue;
        if (best < 0 || t->due < best) best = t->due;
    }
    return best;
}

bool TimerSet::fireDue() {
    std::erase_if(timers_, [](const auto& t) { return !t->alive; });
    const int64_t now = now_();
    std::vector<std::shared_ptr<TimerRec>> due;
    for (const auto& t : timers_) {
        if (t->enabled && t->interval > 0 && !t->running && t->due <= now) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->due != b->due ? a->due < b->due : a->seq < b->seq;
    });
    bool fired = false;
    for (const auto& t : due) {
        // An earlier handler may have stopped, re-armed or destroyed this timer.
        if (!t->alive || !t->enabled || t->interval <= 0 || t->running || t->due > now) continue;
        t->due = now + t->interval;
        t->seq = ++armCounter_;
        t->running = true;
        ++firings_;
        if (t->handler) {
            auto handler = t->handler;  // the handler may replace itself
            handler();
        }
        t->running = false;
        fired = true;
        runPosted();
    }
    return fired;
}

bool TimerSet::hasWatches() const {
    return std::any_of(watches_.begin(), watches_.end(),
                       [](const auto& w) { return w->alive && w->enabled; });
}

bool TimerSet::pollWatches(int timeoutMs) {
    if (!posted_.empty()) timeoutMs = 0;  // posted work waits for nothing
    // The poll vector is made again only when a watch came, went or was switched: a busy line
    // wakes the loop for every byte.
    if (watchesChanged_) {
        watchesChanged_ = false;
        std::erase_if(watches_, [](const auto& w) { return !w->alive; });
        pollFds_.clear();
        pollRecs_.clear();
        for (const auto& w : watches_) {
            if (!w->enabled || w->fd < 0) continue;
            pollFds_.push_back(pollfd{w->fd, w->events, 0});
            pollRecs_.push_back(w);
        }
    }
    if (pollFds_.empty()) {
        if (timeoutMs > 0) {
            poll(nullptr, 0, timeoutMs);
        }
        return false;
    }
    int n = poll(pollFds_.data(), pollFds_.size(), timeoutMs);
    if (n <= 0) return false;
    // Handlers may switch watches and so remake the vectors: work on this round's copy of the
    // ready ones.
    std::vector<std::shared_ptr<WatchRec>> ready;
    for (std::size_t i = 0; i < pollFds_.size(); ++i) {
        const short ev = pollFds_[i].revents;
        if (ev == 0) continue;
        if (ev & POLLNVAL) {
            // The descriptor was closed under the watch; watching it on would spin.
            pollRecs_[i]->enabled = false;
            watchesChanged_ = true;
            continue;
        }
        ready.push_back(pollRecs_[i]);
    }
    bool ran = false;
    for (const auto& w : ready) {
        if (!w->alive || !w->enabled || w->running) continue;
        w->running = true;
        auto handler = w->handler;
        handler();
        w->running = false;
        ran = true;
        runPosted();
    }
    return ran;
}

}  // namespace kestrel
