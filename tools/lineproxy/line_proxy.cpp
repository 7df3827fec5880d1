#include "line_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/monotonic_clock.h"

namespace kestrel::lineproxy {
namespace {

Status MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return ErrnoError(errno, "tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return ErrnoError(errno, "tcsetattr");
    return {};
}

Status SetFlags(int fd) {
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return ErrnoError(errno, "fcntl");
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return ErrnoError(errno, "fcntl");
    return {};
}

}  // namespace

Result<std::unique_ptr<LineProxy>> LineProxy::Open(const FaultMix& mix, uint64_t seed) {
    std::unique_ptr<LineProxy> proxy(new LineProxy(mix, seed));
    for (EndPty& e : proxy->ends_) {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            return ErrnoError(errno, "openpty");
        }
        e.master.reset(master);
        e.slaveKeep.reset(slave);
        e.slavePath = name;
        // Raw on both sides: no byte may be translated on its way through.
        for (int fd : {slave, master}) {
            if (Status s = MakeRaw(fd); !s) return std::move(s).error();
        }
        if (Status s = SetFlags(master); !s) return std::move(s).error();
        if (fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) return ErrnoError(errno, "fcntl");
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return ErrnoError(errno, "pipe2");
    proxy->wakeRead_.reset(wake[0]);
    proxy->wakeWrite_.reset(wake[1]);
    return proxy;
}

LineProxy::~LineProxy() {
    stop();
}

void LineProxy::start() {
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
}

void LineProxy::stop() {
    stopping_ = true;
    if (wakeWrite_.valid()) (void)!::write(wakeWrite_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
}

LineStats LineProxy::stats() const {
    std::lock_guard<std::mutex> lock(statsMutex_);
    return line_.stats();
}

// Moves the due bytes to end `end`; true when some are still waiting for the terminal.
bool LineProxy::pump(End end, int64_t nowMs) {
    EndPty& e = ends_[end];
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        e.outgoing += line_.take(end, nowMs);
    }
    while (!e.outgoing.empty()) {
        const ssize_t n = ::write(e.master.get(), e.outgoing.data(), e.outgoing.size());
        if (n > 0) {
            e.outgoing.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the terminal is full (or gone): try again when it is writable
        }
    }
    return !e.outgoing.empty();
}

void LineProxy::run() {
    char buf[4096];
    bool blocked[2] = {false, false};
    while (!stopping_) {
        pollfd p[3];
        for (int i = 0; i < 2; ++i) {
            p[i] = {ends_[i].master.get(), static_cast<short>(POLLIN | (blocked[i] ? POLLOUT : 0)),
                    0};
        }
        p[2] = {wakeRead_.get(), POLLIN, 0};
        int timeout = 100;
        {
            std::lock_guard<std::mutex> lock(statsMutex_);
            const int64_t due = line_.nextDueMs();
            if (due >= 0)
                timeout = static_cast<int>(std::clamp<int64_t>(due - MonotonicMs(), 0, 100));
        }
        if (::poll(p, 3, timeout) < 0 && errno != EINTR) break;
        const int64_t now = MonotonicMs();
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const ssize_t n = ::read(ends_[i].master.get(), buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(statsMutex_);
                line_.feed(static_cast<End>(i), std::string_view(buf, static_cast<std::size_t>(n)),
                           now);
            }
        }
        for (int i = 0; i < 2; ++i) blocked[i] = pump(static_cast<End>(i), now);
    }
}

}  // namespace kestrel::lineproxy
