#pragma once
// What `kestrel --list` prints: every serial device of the machine and every [Ports] entry, each
// with the COM number that opens it, its stable by-id name, its state (free, in use, no
// permission, console), the USB adapter's maker and model as sysfs tells them and what can be
// done about the adapter's latency. No console is opened, and no device is used.
#include <string>
#include <vector>

#include "serial/consoles.h"
#include "serial/port_map.h"
#include "serial/usb_adapter.h"

namespace kestrel {

struct DeviceReportRoots {
    std::string devRoot = "/dev";          // a folder standing in for /dev (tests)
    std::string sysfsRoot = kSysfsRoot;    // and for /sys
    std::string consoles = kProcConsoles;  // the console list
};

// The roots from KESTREL_DEV_ROOT and KESTREL_SYSFS_ROOT where they are set (a test's fake tree).
[[nodiscard]] DeviceReportRoots DeviceReportRootsFromEnvironment();

// The lines of the report, without line ends.
[[nodiscard]] std::vector<std::string> DeviceReport(const PortMap& map,
                                                    const DeviceReportRoots& roots);

}  // namespace kestrel
