#include "serial/port_text.h"

#include <cerrno>

namespace kestrel {

namespace {

constexpr const char* kFlagsMark = "  COMM Error Flags = ";

std::string WithoutFlags(const std::string& description) {
    const auto at = description.find(kFlagsMark);
    return at == std::string::npos ? description : description.substr(0, at);
}

}  // namespace

bool IsDeviceLost(const Error& error) {
    switch (error.number) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOENT:
        case EPIPE:
        case ECONNRESET:
            return true;
        default:
            return false;
    }
}

std::string OpenProblemText(PortResult result, const Error& error, const std::string& devicePath,
                            int16_t port) {
    if (devicePath.empty()) {
        return "COM" + std::to_string(port) + " stands for no device (see [Ports] in Kestrel.ini)";
    }
    switch (result) {
        case PortResult::Missing:
            return devicePath + " does not exist: is the adapter plugged in?";
        case PortResult::InUse:
            return devicePath + " is held by another program";
        default:
            return devicePath + ": " + WithoutFlags(error.description);
    }
}

std::string RunningProblemText(const Error& error, const std::string& devicePath) {
    if (IsDeviceLost(error)) {
        return "the device " + (devicePath.empty() ? std::string("of the port") : devicePath) +
               " was lost (unplugged?)";
    }
    return WithoutFlags(error.description);
}

std::string PortWithDevice(int16_t port, const std::string& devicePath) {
    std::string text = "COM" + std::to_string(port);
    if (!devicePath.empty()) text += " = " + devicePath;
    return text;
}

}  // namespace kestrel
