#include "app/port_reason.h"

#include "link/link_host.h"

namespace kestrel {

std::string PortReason(int result, const PortError& error, const std::string& device) {
    const std::string subject = device.empty() ? std::string("The device") : device;
    switch (result) {
        case kPortMissing:
            return subject + " is missing: is the adapter plugged in?";
        case kPortInUse:
            return subject + " is open in another program";
        case kPortError:
            if (error.description.empty()) return {};
            return device.empty() ? error.description : device + ": " + error.description;
        default:
            return {};
    }
}

std::string ConsoleReason(const std::string& device) {
    return device + " is the system console: Kestrel leaves it alone";
}

}  // namespace kestrel
