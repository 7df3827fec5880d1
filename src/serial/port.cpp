#include "serial/port.h"

#include <unistd.h>

namespace kestrel {

Status Port::setPortOpen(bool open) {
    if (open) {
        if (PortOpen()) return Error{kErrPortInUse, "Port already open", "PortOpen"};
        return OpenPort();
    } else if (PortOpen()) {
        ClosePort();
    }
    return {};
}

bool Port::DevicePresent() {
    const std::string path = DevicePath();
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

PortResult PortResultOfOpenError(const Error& error) {
    if (error.code == kErrInvalidPort) return PortResult::Missing;
    if (error.code == kErrPortInUse) return PortResult::InUse;
    return PortResult::Error;
}

}  // namespace kestrel
