#pragma once
// What a Linux user needs to read beside the fixed port texts (setup dialog, start-up warnings,
// a port failing under the running server): which device a port number stands for, and what went
// wrong with it in words a person at the cable can act on. The fixed texts themselves ("is not
// accessible!", "reports error", "COMM Error Flags") stay as they are; these are the second lines.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "serial/port.h"

namespace kestrel {

// True when the error of a port in use means that the device itself went away: a USB adapter
// pulled, a Bluetooth link dropped, the far end of a pseudo-terminal closed, a network bridge
// that closed the connection, refuses it or cannot be reached.
[[nodiscard]] bool IsDeviceLost(const Error& error);
// The same for the port's device at devicePath: a network bridge is also lost when it stops
// answering (the connection times out, the peer stops reading: ETIMEDOUT) or its network goes.
[[nodiscard]] bool IsDeviceLost(const Error& error, const std::string& devicePath);

// Shown when the automatic port search found no free port.
inline constexpr const char* kNoFreePortHint =
    "No free serial port found: is the adapter plugged in?";

// The reason beside a probe or start result: for a missing device that it is missing and the
// adapter may be unplugged (for a number that stands for no device, that [Ports] can give it
// one), for a port in use that another program holds it, for an error the port's own
// description (a permission problem names the group to join). Empty for a free port or an
// answer. device is the path the port number opens.
[[nodiscard]] std::string PortReason(PortResult result, const Error& error,
                                     const std::string& device);
// The same reason for a device that the line before already names (a path given for this run, as
// in "Port /dev/ttyUSB0 open error!"): it is not named again.
// device: for a network bridge, whose own description says what is wrong.
[[nodiscard]] std::string PortReasonOfNamedDevice(PortResult result, const Error& error,
                                                  const std::string& device = {});

// The reason for a port the search and the probe keep away from: the system's console.
[[nodiscard]] std::string ConsoleReason(const std::string& device);

// A failure of a running port: "the device /dev/ttyUSB0 was lost (unplugged?)" when it went away,
// else the device and the error's description without the error-flag figures (for a network
// bridge, its own description).
[[nodiscard]] std::string RunningProblemText(const Error& error, const std::string& devicePath);

// "COM33 = /dev/ttyUSB0", or "COM33" when the number stands for no device.
[[nodiscard]] std::string PortWithDevice(int16_t port, const std::string& devicePath);

}  // namespace kestrel
