#include "serial/low_latency.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kestrel {

namespace {

constexpr int kLowLatencyFlag = static_cast<int>(ASYNC_LOW_LATENCY);

std::string ReadTimer(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    if (!(in >> value) || value.size() > 4) return {};
    for (char c : value)
        if (c < '0' || c > '9') return {};
    return value;
}

// Writes a value into a sysfs attribute; the errno of the failure, or 0.
int WriteTimer(const std::string& path, const std::string& value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const std::string text = value + "\n";
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int err = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

}  // namespace

std::string LatencyTimerAdvice(const UsbAdapter& adapter) {
    if (adapter.latencyTimerPath.empty()) return {};
    const std::string value = ReadTimer(adapter.latencyTimerPath);
    const std::string text = "latency timer " + (value.empty() ? "?" : value) + " ms";
    if (value == std::to_string(LowLatency::kLatencyTimerMs)) return text;
    if (::faccessat(AT_FDCWD, adapter.latencyTimerPath.c_str(), W_OK, AT_EACCESS) == 0) {
        return text + ": Kestrel lowers it to 1 ms while it has the port open";
    }
    return text + ", and Kestrel may not lower it: " + kLatencyRuleHint;
}

std::string LowLatency::apply(int fd, const std::optional<UsbAdapter>& adapter) {
    restore(fd);
    timerLowered_ = false;
    std::string note = "low latency: ";
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0) {
        note += std::string("not offered by the driver (") + std::strerror(errno) + ")";
    } else if (info.flags & kLowLatencyFlag) {
        note += "ASYNC_LOW_LATENCY already set";
    } else {
        info.flags |= kLowLatencyFlag;
        if (ioctl(fd, TIOCSSERIAL, &info) == 0) {
            flagSet_ = true;
            note += "ASYNC_LOW_LATENCY set";
        } else {
            note += std::string("ASYNC_LOW_LATENCY refused (") + std::strerror(errno) + ")";
        }
    }
    if (!adapter || adapter->latencyTimerPath.empty()) return note;

    const std::string path = adapter->latencyTimerPath;
    const std::string old = ReadTimer(path);
    const std::string wanted = std::to_string(kLatencyTimerMs);
    if (old == wanted) {
        timerLowered_ = true;
        return note + ", latency_timer already " + wanted + " ms";
    }
    if (const int err = WriteTimer(path, wanted); err != 0) {
        return note + ", latency_timer " + (old.empty() ? "?" : old) + " ms kept (" +
               std::strerror(err) + "): " + kLatencyRuleHint;
    }
    timerPath_ = path;
    oldTimer_ = old;
    timerLowered_ = true;
    return note + ", latency_timer " + (old.empty() ? "?" : old) + " -> " + wanted + " ms";
}

void LowLatency::restore(int fd) {
    // A device that went away (unplugged: its descriptor is hung up) has nothing to put back,
    // and an adapter now plugged in at the same place keeps what its own rules set.
    termios t{};
    const bool alive = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (flagSet_ && alive) {
        serial_struct info{};
        if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
            info.flags &= ~kLowLatencyFlag;
            (void)ioctl(fd, TIOCSSERIAL, &info);
        }
    }
    if (alive && !timerPath_.empty() && !oldTimer_.empty()) (void)WriteTimer(timerPath_, oldTimer_);
    flagSet_ = false;
    timerPath_.clear();
    oldTimer_.clear();
}

}  // namespace kestrel
