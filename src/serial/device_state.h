#pragma once
// What a serial device is to this user right now, found without using it: a console is never
// opened; any other device is opened without taking the line (no settings, no flush, no
// exclusive flag) and closed again at once.
#include <string>

namespace kestrel {

// Missing also stands for a /dev/ttyS node that has no UART behind it (most PCs have 32 such).
enum class DeviceState { Free, InUse, NoPermission, Console, Missing, NotSerial, Error };

// "free", "in use", "no permission", "console", "missing", "not a serial device", "error".
[[nodiscard]] const char* DeviceStateName(DeviceState state);

// consolesFile: the console list (/proc/consoles, see consoles.h).
[[nodiscard]] DeviceState ProbeDeviceState(const std::string& path,
                                           const std::string& consolesFile);

}  // namespace kestrel
