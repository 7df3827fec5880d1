#include "app/port_reason.h"

#include <gtest/gtest.h>

#include "link/link_host.h"

namespace kestrel {
namespace {

TEST(PortReason, EachResultSaysWhatTheUserCanDo) {
    const PortError denied{
        13, "Permission denied: add your user to the group 'dialout' (then log in again)",
        "CommOpen (CreateFile)"};
    const PortError missing{kErrInvalidPort, "Invalid port number", "CommOpen (CreateFile)"};
    struct Row {
        int result;
        PortError error;
        std::string device, reason;
    };
    const Row rows[] = {
        {kPortMissing, missing, "/dev/ttyUSB0",
         "/dev/ttyUSB0 is missing: is the adapter plugged in?"},
        {kPortMissing, missing, "", "The device is missing: is the adapter plugged in?"},
        {kPortError, denied, "/dev/ttyUSB0",
         "/dev/ttyUSB0: Permission denied: add your user to the group 'dialout' (then log in "
         "again)"},
        {kPortError, denied, "", denied.description},
        {kPortError, {}, "/dev/ttyUSB0", ""},
        {kPortInUse,
         {kErrPortInUse, "Port already open", "x"},
         "/dev/ttyS1",
         "/dev/ttyS1 is open in another program"},
        {kPortFree, {}, "/dev/ttyS1", ""},
        {kPortModem, {}, "/dev/ttyS1", ""},
        {kPortDevice, {}, "/dev/ttyS1", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PortReason(r.result, r.error, r.device), r.reason) << r.result;
    EXPECT_EQ(ConsoleReason("/dev/ttyS0"),
              "/dev/ttyS0 is the system console: Kestrel leaves it alone");
}

}  // namespace
}  // namespace kestrel
