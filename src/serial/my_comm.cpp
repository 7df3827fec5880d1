#include "serial/my_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/monotonic_clock.h"
#include "serial/line_settings.h"

namespace kestrel {

namespace {

// Most PCs have /dev/ttyS1..3 nodes with no UART behind them: they open, then fail on every use.
// Such a port is as good as missing. Only the 8250 driver's nodes (major 4, minor 64 on) are asked.
bool NoUartBehind(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (major(st.st_rdev) != 4 || minor(st.st_rdev) < 64) return false;
    serial_struct info{};
    return ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

constexpr int kReadChunk = 1024;  // the most one read takes, as the line's receive queue holds
constexpr int kErrorBits = POLLERR | POLLHUP | POLLNVAL;

template <typename F>
auto RetryEintr(F f) {
    for (;;) {
        auto r = f();
        if (!(r < 0 && errno == EINTR)) return r;
    }
}

std::string Trimmed(std::string s) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string SystemMessage(int err) {
    return Trimmed(std::strerror(err));
}

// Refusals of modem-line requests by devices without modem lines (pseudo-terminals, some USB
// adapters); the line simply does not exist there.
bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

// What keeps the user from opening path, and what to do about it. A folder on the way that the
// user may not enter is the obstacle before the device's own rights count; a device its group may
// open wants the user in that group; one only its owner may open needs its permissions changed.
std::string PermissionHint(int err, const std::string& path) {
    const std::string denied = SystemMessage(err);
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat dir {};
        // Looking up "." inside needs the right to enter the folder, as the device's path does.
        if (stat((folder + "/.").c_str(), &dir) != 0 && errno == EACCES) {
            return denied + ": your user may not enter the folder " + folder +
                   " (its permissions): use a device outside it or ask for access to the folder";
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return denied;
    const group* g = getgrgid(st.st_gid);
    const std::string groupName = g && g->gr_name ? g->gr_name : std::to_string(st.st_gid);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return denied + ": add your user to the group '" + groupName + "' (then log in again)";
    const passwd* owner = getpwuid(st.st_uid);
    const std::string ownerName =
        owner && owner->pw_name ? owner->pw_name : std::to_string(st.st_uid);
    return denied + ": only its owner '" + ownerName +
           "' may open it (a udev rule with MODE=\"0660\" lets its group '" + groupName + "' in)";
}

}  // namespace

myComm::myComm(const PortMap& map, std::function<int64_t()> nowMs)
    : map_(&map), nowMs_(std::move(nowMs)) {}

myComm::~myComm() {
    if (deviceOpen_) (void)CommClose();
}

// ---- public members ----

Status myComm::OpenPort() {
    if (portOpen_) return fail(kErrPortInUse, "Port already open", "OpenPort");
    auto path = map_->devicePath(port_);
    if (!path) return fail(kErrInvalidPort, "Invalid port number", "CommOpen (CreateFile)");
    if (CommOpen(*path, settings_) == 0) {
        portOpen_ = true;
        error_ = {};
        return {};
    }
    // The inner step recorded the system's error; the number says what kind of failure it was.
    switch (openFault_) {
        case OpenFault::Missing:
            return fail(kErrInvalidPort, "Invalid port number", error_.source);
        case OpenFault::Busy:
            return fail(kErrPortInUse, "Port already open", error_.source);
        case OpenFault::BadSettings:
            return fail(kErrBadSettings, "Invalid port settings", error_.source);
        default:
            return error_;
    }
}

void myComm::ClosePort() {
    if (portOpen_) {
        const Error kept = error_;
        (void)CommClose();
        error_ = kept;  // why the port failed stays readable after the close
    }
    portOpen_ = false;
}

Status myComm::Send(const Bytes& data) {
    if (portOpen_ && deviceOpen_) outQueue_.append(data, now());
    return FlushOutput();
}

Status myComm::FlushOutput() {
    if (!portOpen_ || !deviceOpen_) return fail(kErrPortNotOpen, "Port not open", "Send");
    if (CommWrite() < 0) return error_;
    error_ = {};
    return {};
}

std::string myComm::DevicePath() const {
    return map_->devicePath(port_).value_or(std::string());
}

bool myComm::DevicePresent() {
    mismatch_.clear();
    if (!Port::DevicePresent()) return false;
    const std::string path = DevicePath();
    if (!adapter_ || adapterPath_ != path) return true;
    // An adapter that sysfs cannot identify is taken as before: only a known other one is not.
    const auto now = UsbAdapterAt(path, sysfsRoot_);
    if (!now || now->sameDevice(*adapter_)) return true;
    mismatch_ = path + " is now " + now->describe() + ", not the lost " + adapter_->describe();
    return false;
}

Result<Bytes> myComm::GetInput(int16_t maxCount) {
    if (!portOpen_ || !deviceOpen_) return fail(kErrPortNotOpen, "Port not open", "GetInput");
    Bytes data;
    if (CommRead(data, maxCount) < 0) return error_;
    error_ = {};
    return data;
}

Result<int16_t> myComm::InBufferCount() {
    const char* source = "CommRead (InBufferCount)";
    if (!deviceOpen_) return fail(kErrPortNotOpen, "Port not open", source);
    const int n = waitingCount(source);
    if (n < 0) return error_;
    error_ = {};
    return static_cast<int16_t>(std::min(n, 32767));
}

Status myComm::setSettings(const std::string& settings) {
    if (portOpen_) return Error{kErrSettingsOpen, "Port already open", "Settings"};
    settings_ = settings;
    return {};
}

Status myComm::setDTREnable(bool on) {
    if (deviceOpen_ && CommSetDTR(on) != 0) return error_;
    dtr_ = on;
    return {};
}

// ---- inner operations ----

int myComm::CommOpen(const std::string& device, const std::string& settings) {
    openFault_ = OpenFault::Other;
    openNote_.clear();
    if (deviceOpen_) {
        recordError(-1, "CommOpen", "Port in use");
        openFault_ = OpenFault::Busy;
        return -1;
    }

    // Exclusive open: not our controlling terminal, never blocking on carrier, not inherited.
    const char* src = "CommOpen (CreateFile)";
    int fd = RetryEintr(
        [&] { return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        int err = errno;
        switch (err) {
            case ENOENT:
            case ENXIO:
            case ENODEV:
            case ENOTDIR:
                openFault_ = OpenFault::Missing;
                break;
            case EBUSY:
                openFault_ = OpenFault::Busy;
                break;
            default:
                break;
        }
        if (err == EACCES || err == EPERM)
            recordError(err, src, PermissionHint(err, device));
        else
            recordErrno(err, src);
        return err;
    }
    fd_ = fd;
    deviceOpen_ = true;
    devicePath_ = device;

    if (!isatty(fd_)) {
        recordError(ENOTTY, src, "Not a serial device");
        releaseDevice();
        return ENOTTY;
    }
    if (NoUartBehind(fd_)) {
        openFault_ = OpenFault::Missing;
        recordErrno(ENODEV, src);
        releaseDevice();
        return ENODEV;
    }
    // The lock keeps other programs that honour it (and other instances of Kestrel) away;
    // TIOCEXCL keeps away those that do not.
    if (RetryEintr([&] { return flock(fd_, LOCK_EX | LOCK_NB); }) < 0) {
        int err = errno;
        if (err == EWOULDBLOCK) openFault_ = OpenFault::Busy;
        recordErrno(err, src);
        releaseDevice();
        return err;
    }
    if (ioctl(fd_, TIOCEXCL) == 0) {
        exclusive_ = true;
    } else if (!NoModemLines(errno)) {
        int err = errno;
        if (err == EBUSY) openFault_ = OpenFault::Busy;
        recordErrno(err, src);
        releaseDevice();
        return err;
    }

    // The queues and time-outs of the Windows driver have no counterpart: the tty layer's queues
    // are fixed, and O_NONBLOCK with VMIN = VTIME = 0 gives reads that return what is waiting.
    termios t{};
    if (RetryEintr([&] { return tcgetattr(fd_, &t); }) < 0) {
        int err = errno;
        recordErrno(err, "CommOpen (GetCommState)");
        releaseDevice();
        return err;
    }
    saved_ = t;
    savedValid_ = true;

    auto line = ParseLineSettings(settings);
    if (!line) {
        openFault_ = OpenFault::BadSettings;
        recordErrno(EINVAL, "CommOpen (BuildCommDCB)");
        releaseDevice();
        return EINVAL;
    }
    ApplyLineSettings(t, *line);
    if (RetryEintr([&] { return tcsetattr(fd_, TCSANOW, &t); }) < 0) {
        int err = errno;
        if (err == EINVAL) openFault_ = OpenFault::BadSettings;
        recordErrno(err, "CommOpen (SetCommState)");
        releaseDevice();
        return err;
    }
    // tcsetattr succeeds when it could apply any part of the request; a rate the driver cannot
    // do is dropped silently. Read it back so that the line never runs at an unasked speed.
    termios check{};
    if (RetryEintr([&] { return tcgetattr(fd_, &check); }) < 0 ||
        cfgetospeed(&check) != cfgetospeed(&t)) {
        openFault_ = OpenFault::BadSettings;
        recordErrno(EINVAL, "CommOpen (SetCommState)");
        releaseDevice();
        return EINVAL;
    }
    int dtr = TIOCM_DTR;
    if (ioctl(fd_, dtr_ ? TIOCMBIS : TIOCMBIC, &dtr) < 0 && !NoModemLines(errno)) {
        int err = errno;
        recordErrno(err, "CommOpen (SetCommState)");
        releaseDevice();
        return err;
    }

    // Nothing received before this open may reach the link.
    if (RetryEintr([&] { return tcflush(fd_, TCIOFLUSH); }) < 0) {
        int err = errno;
        recordErrno(err, "CommOpen (PurgeComm)");
        releaseDevice();
        return err;
    }
    pending_.clear();
    openFault_ = OpenFault::None;

    struct stat st {};
    adapter_ = fstat(fd_, &st) == 0 ? UsbAdapterOfDevice(st.st_rdev, sysfsRoot_) : std::nullopt;
    adapterPath_ = device;
    openNote_ = lowLatency_.apply(fd_, adapter_);
    if (adapter_) openNote_ = adapter_->describe() + "; " + openNote_;
    return 0;
}

int myComm::CommClose() {
    if (!deviceOpen_) return 0;
    int fd = fd_;
    lowLatency_.restore(fd);
    if (savedValid_) (void)tcsetattr(fd, TCSANOW, &saved_);  // fails harmlessly once hung up
    // The exclusive flag belongs to the terminal, not to our descriptor: another holder of the
    // device (or a later open by us) would stay locked out.
    if (exclusive_) (void)ioctl(fd, TIOCNXCL);
    fd_ = -1;
    deviceOpen_ = false;
    exclusive_ = false;
    savedValid_ = false;
    pending_.clear();
    outQueue_.clear();
    // The descriptor is gone even when close reports an error; retrying could close another.
    if (::close(fd) < 0) {
        int err = errno;
        recordErrno(err, "CommClose (CloseHandle)");
        return err;
    }
    return 0;
}

int myComm::CommRead(Bytes& data, int maxCount) {
    // No count first: one read takes what is waiting (up to the chunk), and only a read that
    // finds nothing asks whether the device has gone.
    data.clear();
    int want = std::min(maxCount, kReadChunk);
    if (want <= 0) return 0;

    auto fromPending = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(want));
    data.assign(pending_, 0, fromPending);
    pending_.erase(0, fromPending);
    want -= static_cast<int>(fromPending);
    if (want == 0) return static_cast<int>(data.size());

    char buf[kReadChunk];
    const ssize_t n = RetryEintr([&] { return ::read(fd_, buf, static_cast<std::size_t>(want)); });
    if (n > 0) {
        data.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        data.clear();
        recordErrno(errno, "CommRead (ReadFile)", true);
        return -1;
    } else if (data.empty() && waitingCount("CommRead (ClearCommError)") < 0) {
        return -1;  // nothing came, and the device reports an error or hang-up
    } else if (data.empty() && !pending_.empty()) {
        data.swap(pending_);  // the byte the check found
    }
    return static_cast<int>(data.size());
}

int myComm::CommWrite() {
    // What the driver does not take now waits for FlushOutput.
    const int err = outQueue_.drain(
        [this](const char* data, std::size_t size) { return ::write(fd_, data, size); }, now(),
        writeStallMs_);
    if (err != 0) {
        recordErrno(err, "CommWrite (WriteFile)", true);
        outQueue_.clear();
        return -1;
    }
    return 0;
}

int myComm::CommSetDTR(bool state) {
    int bits = TIOCM_DTR;
    if (ioctl(fd_, state ? TIOCMBIS : TIOCMBIC, &bits) < 0 && !NoModemLines(errno)) {
        int err = errno;
        recordErrno(err, "CommSetLine (EscapeCommFunction)");
        return err;
    }
    return 0;
}

// ---- helpers ----

int myComm::waitingCount(const char* source) {
    int n = 0;
    if (RetryEintr([&] { return ioctl(fd_, FIONREAD, &n); }) < 0) {
        recordErrno(errno, source, true);
        return -1;
    }
    if (n > 0 || !pending_.empty()) return n + static_cast<int>(pending_.size());

    // Nothing queued. A device that went away may still answer FIONREAD with 0; poll tells, and
    // reading shows the error, so that the caller does not wait for bytes that never come.
    pollfd p{fd_, POLLIN, 0};
    if (RetryEintr([&] { return ::poll(&p, 1, 0); }) < 0) {
        recordErrno(errno, source, true);
        return -1;
    }
    if ((p.revents & kErrorBits) == 0) return 0;
    char byte = 0;
    ssize_t k = RetryEintr([&] { return ::read(fd_, &byte, 1); });
    if (k == 1) {  // a byte slipped in between the two questions: keep it for the next read
        pending_.push_back(byte);
        return 1;
    }
    int err = (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? errno : EIO;
    recordErrno(err, source, true);
    return -1;
}

int64_t myComm::now() const {
    return nowMs_ ? nowMs_() : MonotonicMs();
}

void myComm::recordErrno(int err, const char* source, bool withFlags) {
    std::string message = SystemMessage(err);
    if (withFlags) {
        int flags = 0;
        if (fd_ >= 0) {
            pollfd p{fd_, 0, 0};
            if (::poll(&p, 1, 0) >= 0) flags = p.revents & kErrorBits;
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(flags));
        message += "  COMM Error Flags = ";
        message += hex;
    }
    recordError(err, source, std::move(message));
}

void myComm::recordError(int number, std::string source, std::string message) {
    error_ = {number, std::move(message), std::move(source)};
}

Error myComm::fail(ErrorCode code, std::string description, std::string source) {
    error_ = {code, std::move(description), std::move(source)};
    return error_;
}

void myComm::releaseDevice() {
    if (!deviceOpen_) return;
    const Error kept = error_;
    (void)CommClose();
    // The failure that made us let go is the one to report, not a complaint of the close.
    error_ = kept;
}

}  // namespace kestrel
