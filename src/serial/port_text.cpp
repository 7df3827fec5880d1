#include "serial/port_text.h"

#include <cerrno>

#include "serial/net_address.h"

namespace kestrel {

namespace {

constexpr const char* kFlagsMark = "  COMM Error Flags = ";

std::string WithoutFlags(const std::string& description) {
    const auto at = description.find(kFlagsMark);
    return at == std::string::npos ? description : description.substr(0, at);
}

}  // namespace

bool IsDeviceLost(const Error& error) {
    switch (error.errnum) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOENT:
        case EPIPE:
        case ECONNRESET:
        // A network bridge that closed, refuses or cannot be reached (switched off, restarted).
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

bool IsDeviceLost(const Error& error, const std::string& devicePath) {
    if (IsDeviceLost(error)) return true;
    if (!IsNetAddress(devicePath)) return false;  // a serial line that stalls is no lost device
    switch (error.errnum) {
        case ETIMEDOUT:
        case EHOSTDOWN:
        case ENETDOWN:
        case ECONNABORTED:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

std::string PortReason(PortResult result, const Error& error, const std::string& device) {
    // A bridge's own description says in words what is wrong ("nothing listens at ...").
    if (IsNetAddress(device) && (result == PortResult::Missing || result == PortResult::Error)) {
        return WithoutFlags(error.description);
    }
    switch (result) {
        case PortResult::Missing:
            if (device.empty()) return "No device belongs to this number: give it one in [Ports]";
            return device + " is missing: is the adapter plugged in?";
        case PortResult::InUse:
            return (device.empty() ? std::string("The device") : device) +
                   " is open in another program";
        case PortResult::Error: {
            if (error.errnum == ENOTTY)
                return (device.empty() ? std::string("It") : device) + " is not a serial device";
            const std::string text = WithoutFlags(error.description);
            if (text.empty()) return {};
            return device.empty() ? text : device + ": " + text;
        }
        default:
            return {};
    }
}

std::string PortReasonOfNamedDevice(PortResult result, const Error& error,
                                    const std::string& device) {
    if (IsNetAddress(device)) return PortReason(result, error, device);  // the bridge's own words
    switch (result) {
        case PortResult::Missing:
            return "It is missing: is the adapter plugged in?";
        case PortResult::InUse:
            return "It is open in another program";
        default:
            return PortReason(result, error, {});
    }
}

std::string ConsoleReason(const std::string& device) {
    return device + " is the system console: Kestrel leaves it alone";
}

std::string RunningProblemText(const Error& error, const std::string& devicePath) {
    // A bridge's own text names it and says what happened ("Connection closed by bridge:2217").
    if (IsDeviceLost(error) && !IsNetAddress(devicePath)) {
        return "the device " + (devicePath.empty() ? std::string("of the port") : devicePath) +
               " was lost (unplugged?)";
    }
    const std::string text = WithoutFlags(error.description);
    return devicePath.empty() || IsNetAddress(devicePath) ? text : devicePath + ": " + text;
}

std::string PortWithDevice(int16_t port, const std::string& devicePath) {
    std::string text = "COM" + std::to_string(port);
    if (!devicePath.empty()) text += " = " + devicePath;
    return text;
}

}  // namespace kestrel
