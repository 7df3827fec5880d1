#pragma once
// What a Linux user needs to read beside the fixed port texts: which device a port number stands
// for, and what went wrong with it in plain words. The fixed texts themselves ("is not
// accessible!", "COMM Error Flags") stay as they are; these are the second lines.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "serial/port.h"

namespace kestrel {

// True when the error of a port in use means that the device itself went away: a USB adapter
// pulled, a Bluetooth link dropped, the far end of a pseudo-terminal closed.
[[nodiscard]] bool IsDeviceLost(const Error& error);

// Why a port could not be opened, naming its device: "/dev/ttyUSB0 does not exist: is the adapter
// plugged in?", "/dev/ttyUSB0 is held by another program", or the error's own description. For a
// number that stands for no device: "COM70 stands for no device (see [Ports] in Kestrel.ini)".
[[nodiscard]] std::string OpenProblemText(PortResult result, const Error& error,
                                          const std::string& devicePath, int16_t port);

// A failure of a running port: "the device /dev/ttyUSB0 was lost (unplugged?)" when it went away,
// else the error's description without the error-flag figures.
[[nodiscard]] std::string RunningProblemText(const Error& error, const std::string& devicePath);

// "COM33 = /dev/ttyUSB0", or "COM33" when the number stands for no device.
[[nodiscard]] std::string PortWithDevice(int16_t port, const std::string& devicePath);

}  // namespace kestrel
