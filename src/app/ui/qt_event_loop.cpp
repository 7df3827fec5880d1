#include "app/ui/qt_event_loop.h"

#include <fcntl.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/monotonic_clock.h"

namespace kestrel {

namespace {

// The timer and watch handlers running now, and the dispatcher's wake-ups seen inside one. One
// thread runs every loop, so one count serves them all.
int gHandlerDepth = 0;
uint64_t gNestedLoops = 0;

// Marks a handler as running for the nested-loop check.
struct HandlerScope {
    HandlerScope() {
        // The dispatcher exists once the application does; connected on the first handler.
        static const bool connected = [] {
            if (auto* d = QAbstractEventDispatcher::instance()) {
                QObject::connect(d, &QAbstractEventDispatcher::awake, [] {
                    if (gHandlerDepth > 0) ++gNestedLoops;
                });
            }
            return true;
        }();
        (void)connected;
        ++gHandlerDepth;
    }
    ~HandlerScope() { --gHandlerDepth; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// Shared between a timer or watch and the Qt object's callback, so that a handler that destroys
// its own timer (the window closing inside a tick) ends the callback safely.
struct Liveness {
    bool alive = true;
    bool running = false;
};

class QtTimer final : public Timer {
  public:
    QtTimer() : state_(std::make_shared<Liveness>()) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(false);
        QObject::connect(&timer_, &QTimer::timeout, [this, state = state_] {
            // A tick that comes due while the handler lets events run is dropped: the handler
            // never runs inside itself.
            if (state->running || !handler_) return;
            state->running = true;
            const auto handler = handler_;
            {
                HandlerScope scope;
                handler();
            }
            if (state->alive) state->running = false;
        });
    }
    ~QtTimer() override { state_->alive = false; }

    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void setInterval(int ms) override {
        interval_ = ms < 0 ? 0 : ms;
        timer_.setInterval(interval_);
        if (enabled_) timer_.start();  // the full interval from now
    }
    int interval() const override { return interval_; }
    void setEnabled(bool on) override {
        if (on == enabled_) return;
        enabled_ = on;
        if (on) {
            timer_.start(interval_);
        } else {
            timer_.stop();
        }
    }
    bool enabled() const override { return enabled_; }

  private:
    QTimer timer_;
    std::shared_ptr<Liveness> state_;
    std::function<void()> handler_;
    int interval_ = 0;
    bool enabled_ = false;
};

bool DescriptorOpen(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

class QtWatch final : public FdWatch {
  public:
    QtWatch(int fd, QSocketNotifier::Type type, std::function<void()> handler)
        : fd_(fd), handler_(std::move(handler)), state_(std::make_shared<Liveness>()) {
        if (!DescriptorOpen(fd)) return;  // nothing to watch: stays disabled
        notifier_ = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, state = state_] {
            if (state->running) return;
            if (!DescriptorOpen(fd_)) {
                // Closed behind our back: stop watching instead of spinning on it.
                setEnabled(false);
                return;
            }
            // Ready or hung up: the handler reads or writes (and finds out). The notifier is off
            // while it runs, so that a modal dialog opened by the handler does not see the
            // descriptor again.
            state->running = true;
            notifier_->setEnabled(false);
            const auto handler = handler_;
            {
                HandlerScope scope;
                handler();
            }
            if (!state->alive) return;
            state->running = false;
            if (enabled_ && notifier_) notifier_->setEnabled(true);
        });
        enabled_ = true;
    }
    ~QtWatch() override { state_->alive = false; }

    void setEnabled(bool on) override {
        if (on && !notifier_) return;
        enabled_ = on;
        if (notifier_ && !state_->running) notifier_->setEnabled(on);
    }
    bool enabled() const override { return enabled_; }

  private:
    int fd_;
    std::function<void()> handler_;
    std::shared_ptr<Liveness> state_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool enabled_ = false;
};

}  // namespace

QtEventLoop::QtEventLoop() = default;
QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<Timer> QtEventLoop::createTimer() {
    return std::make_unique<QtTimer>();
}

std::unique_ptr<FdWatch> QtEventLoop::watchReadable(int fd, std::function<void()> handler) {
    return std::make_unique<QtWatch>(fd, QSocketNotifier::Read, std::move(handler));
}

std::unique_ptr<FdWatch> QtEventLoop::watchWritable(int fd, std::function<void()> handler) {
    return std::make_unique<QtWatch>(fd, QSocketNotifier::Write, std::move(handler));
}

void QtEventLoop::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

uint64_t QtEventLoop::nestedLoops() const {
    return gNestedLoops;
}

void QtEventLoop::processPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int64_t QtEventLoop::nowMs() const {
    return MonotonicMs();
}

int QtEventLoop::run() {
    if (quit_) return code_;
    running_ = true;
    const int code = QCoreApplication::exec();
    running_ = false;
    return quit_ ? code_ : code;
}

void QtEventLoop::quit(int code) {
    quit_ = true;
    code_ = code;
    // Only a running loop is told: Qt keeps an exit request made outside exec() and would end
    // the next dialog's loop with it.
    if (running_) QCoreApplication::exit(code);
}

}  // namespace kestrel
