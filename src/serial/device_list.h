#pragma once
// The serial devices present on this machine, for the setup dialog: the stable names under
// serial/by-id with the device each leads to, the USB adapters ttyUSBn and ttyACMn, the serial
// pins of small boards (ttyAMAn, serial0, serial1), Bluetooth serial links (rfcommn), and every
// override of the port map (network bridges among them). Each comes with the COM number whose
// device it is (0 when no number reaches it). Paths are reported as under /dev even when devRoot
// names another folder, so that a test can stand in a folder for /dev.
#include <string>
#include <vector>

#include "serial/port_map.h"

namespace kestrel {

struct SerialDeviceInfo {
    std::string path;    // e.g. /dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0, /dev/ttyUSB0
    std::string target;  // for a symbolic link, the device it leads to; empty otherwise
    int comPort = 0;     // the port number that opens it, 0 when none does
    bool exists = true;  // false only for an override whose path is missing (a network one never)
    bool operator==(const SerialDeviceInfo&) const = default;
};

// Lists by-id entries (by name), then ttyUSBn, ttyACMn, ttyAMAn and rfcommn (each by number),
// serial0 and serial1, then overrides that name none of those (by port number; a network
// address as written). An unreadable or missing folder contributes nothing.
[[nodiscard]] std::vector<SerialDeviceInfo> ListSerialDevices(const PortMap& map,
                                                              const std::string& devRoot = "/dev");

}  // namespace kestrel
