#pragma once
// The port probe (checkPort): opens one port, asks "AT" and tells a free port from a modem, some
// other device, a port in use, a missing one and one that fails. Used by the start-up port search
// and the setup dialog; the port is closed again afterwards.
#include <cstdint>
#include <functional>

#include "serial/port.h"

namespace kestrel {

// Waits up to ms for the probed port to answer; the default polls the port's descriptor.
using ProbeWait = std::function<void(Port&, int ms)>;

// chkMode bit 2 (every caller passes 2) asks for the modem test whatever dontTestModem says.
// The port's number becomes thePort and its DTR setting off.
[[nodiscard]] PortResult checkPort(Port& port, int16_t thePort, int chkMode, bool dontTestModem,
                                   const ProbeWait& wait = {});

}  // namespace kestrel
