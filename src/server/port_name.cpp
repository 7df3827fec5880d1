#include "server/port_name.h"

#include "serial/port_map.h"
#include "serial/port_text.h"

namespace kestrel {

bool NumberNamesDevice(int16_t port, const std::string& device,
                       const std::map<int, std::string>& ports) {
    if (device.empty()) return true;  // nothing else to call it
    const auto entry = ports.find(port);
    if (entry != ports.end()) return entry->second == device;
    return PortMap::defaultPath(port) == device;
}

std::string PortName(const Port& port, const std::map<int, std::string>& ports) {
    const std::string device = port.DevicePath();
    if (NumberNamesDevice(port.CommPort(), device, ports))
        return "COM" + std::to_string(port.CommPort());
    return device;
}

WarningLines StartFailureLines(const Port& port, const std::map<int, std::string>& ports,
                               const std::string& portText, PortResult result, const Error& error) {
    const std::string device = port.DevicePath();
    if (NumberNamesDevice(port.CommPort(), device, ports)) {
        return {"Port COM" + std::to_string(port.CommPort()) + " " + portText,
                PortReason(result, error, device)};
    }
    return {"Port " + device + " " + portText, PortReasonOfNamedDevice(result, error, device)};
}

}  // namespace kestrel
