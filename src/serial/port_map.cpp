#include "serial/port_map.h"

namespace kestrel {

std::optional<std::string> PortMap::defaultPath(int port) {
    if (port >= 1 && port < kFirstUsbPort) return "/dev/ttyS" + std::to_string(port - 1);
    if (port >= kFirstUsbPort && port < kFirstAcmPort)
        return "/dev/ttyUSB" + std::to_string(port - kFirstUsbPort);
    if (port >= kFirstAcmPort && port <= kLastDefaultPort)
        return "/dev/ttyACM" + std::to_string(port - kFirstAcmPort);
    return std::nullopt;
}

std::optional<std::string> PortMap::devicePath(int port) const {
    if (auto it = overrides_.find(port); it != overrides_.end()) return it->second;
    return defaultPath(port);
}

bool PortMap::setOverride(int port, std::string path) {
    if (port < 1 || port > kMaxPort || path.empty()) return false;
    overrides_[port] = std::move(path);
    return true;
}

}  // namespace kestrel
