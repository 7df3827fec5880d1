#pragma once
// The line that goes beside a port's status (setup dialog, start-up warnings): why a port is
// missing, refused or in error, in words a person at the cable can act on. The status texts
// themselves ("is not accessible", "reports error") stay as they are; this only adds the reason.
#include <string>

#include "serial/port.h"

namespace kestrel {

// Shown when the automatic port search found no free port.
inline constexpr const char* kNoFreePortHint =
    "No free serial port found: is the adapter plugged in?";

// The reason for probe or start result `result` (the port result codes): for a missing device
// that it is missing and the adapter may be unplugged, for an error the port's own description
// (a permission problem names the group to join), for a port in use who may hold it. device is
// the path the port number opens, or empty when unknown. Empty for a free port or an answer.
[[nodiscard]] std::string PortReason(int result, const PortError& error,
                                     const std::string& device = {});

// The reason for a port the search and the probe keep away from: the system's console.
[[nodiscard]] std::string ConsoleReason(const std::string& device);

}  // namespace kestrel
