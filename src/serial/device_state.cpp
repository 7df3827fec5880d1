#include "serial/device_state.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "serial/consoles.h"

namespace kestrel {

const char* DeviceStateName(DeviceState state) {
    switch (state) {
        case DeviceState::Free:
            return "free";
        case DeviceState::InUse:
            return "in use";
        case DeviceState::NoPermission:
            return "no permission";
        case DeviceState::Console:
            return "console";
        case DeviceState::Missing:
            return "missing";
        case DeviceState::NotSerial:
            return "not a serial device";
        case DeviceState::Error:
            break;
    }
    return "error";
}

DeviceState ProbeDeviceState(const std::string& path, const std::string& consolesFile) {
    if (::access(path.c_str(), F_OK) != 0) return DeviceState::Missing;
    if (IsSystemConsole(path, consolesFile)) return DeviceState::Console;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        switch (errno) {
            case EACCES:
            case EPERM:
                return DeviceState::NoPermission;
            case EBUSY:  // held with TIOCEXCL
                return DeviceState::InUse;
            case ENOENT:
            case ENXIO:
            case ENODEV:
                return DeviceState::Missing;
            default:
                return DeviceState::Error;
        }
    }
    DeviceState state = DeviceState::Free;
    struct stat st {};
    serial_struct info{};
    if (!isatty(fd)) {
        state = DeviceState::NotSerial;
    } else if (fstat(fd, &st) == 0 && major(st.st_rdev) == 4 && minor(st.st_rdev) >= 64 &&
               ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN) {
        state = DeviceState::Missing;  // a ttyS node with no UART behind it
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        state = errno == EWOULDBLOCK ? DeviceState::InUse : DeviceState::Error;
    }
    ::close(fd);  // the lock, if taken, goes with it
    return state;
}

}  // namespace kestrel
