#pragma once
// What the messages call the program's port. A port number stands for a device (its [Ports]
// entry, or without one its default device): there "COM33" is the port's name. A device given for
// this run only (--device) has no number of its own, whatever number it is opened under: its path
// is its name.
#include <cstdint>
#include <map>
#include <string>

#include "serial/port.h"

namespace kestrel {

// True when device is what port stands for by ports (the [Ports] entries) or by default.
[[nodiscard]] bool NumberNamesDevice(int16_t port, const std::string& device,
                                     const std::map<int, std::string>& ports);

// "COM33" where the number names the device, else the device path.
[[nodiscard]] std::string PortName(const Port& port, const std::map<int, std::string>& ports);

// The start failure as a warning's two lines: "Port COM1 open error!" and the reason naming the
// device; for a device given for this run, "Port /dev/null open error!" and the reason alone.
struct WarningLines {
    std::string line1, line2;
};
[[nodiscard]] WarningLines StartFailureLines(const Port& port,
                                             const std::map<int, std::string>& ports,
                                             const std::string& portText, PortResult result,
                                             const Error& error);

}  // namespace kestrel
