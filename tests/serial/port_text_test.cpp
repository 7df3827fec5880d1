#include "serial/port_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrel {
namespace {

TEST(PortReason, EachResultSaysWhatTheUserCanDo) {
    const Error denied{
        13, "Permission denied: add your user to the group 'dialout' (then log in again)",
        "CommOpen (CreateFile)"};
    const Error missing{kErrInvalidPort, "Invalid port number", "CommOpen (CreateFile)"};
    const Error flagged{EIO, "Input/output error  COMM Error Flags = 18", "CommRead (ReadFile)"};
    struct Row {
        PortResult result;
        Error error;
        std::string device, reason;
    };
    const Row rows[] = {
        {PortResult::Missing, missing, "/dev/ttyUSB0",
         "/dev/ttyUSB0 is missing: is the adapter plugged in?"},
        {PortResult::Missing, missing, "",
         "No device belongs to this number: give it one in [Ports]"},
        {PortResult::Error, denied, "/dev/ttyUSB0",
         "/dev/ttyUSB0: Permission denied: add your user to the group 'dialout' (then log in "
         "again)"},
        {PortResult::Error, denied, "", denied.description},
        {PortResult::Error, flagged, "/dev/ttyS1", "/dev/ttyS1: Input/output error"},
        {PortResult::Error, {}, "/dev/ttyUSB0", ""},
        {PortResult::InUse,
         {kErrPortInUse, "Port already open", "x"},
         "/dev/ttyS1",
         "/dev/ttyS1 is open in another program"},
        {PortResult::Free, {}, "/dev/ttyS1", ""},
        {PortResult::Modem, {}, "/dev/ttyS1", ""},
        {PortResult::Device, {}, "/dev/ttyS1", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PortReason(r.result, r.error, r.device), r.reason) << static_cast<int>(r.result);
    }
    const Error notty{ENOTTY, "Not a serial device", "CommOpen (CreateFile)"};
    EXPECT_EQ(PortReason(PortResult::Error, notty, "/dev/null"),
              "/dev/null is not a serial device");
    // The line before names the device: the reason does not repeat it.
    EXPECT_EQ(PortReasonOfNamedDevice(PortResult::Error, notty), "It is not a serial device");
    EXPECT_EQ(PortReasonOfNamedDevice(PortResult::Missing, missing),
              "It is missing: is the adapter plugged in?");
    EXPECT_EQ(PortReasonOfNamedDevice(PortResult::InUse, {kErrPortInUse, "Port already open", "x"}),
              "It is open in another program");
    EXPECT_EQ(PortReasonOfNamedDevice(PortResult::Error, denied), denied.description);
    EXPECT_EQ(ConsoleReason("/dev/ttyS0"),
              "/dev/ttyS0 is the system console: Kestrel leaves it alone");
}

TEST(PortText, ALostDeviceIsSaidPlainly) {
    for (int err : {EIO, ENXIO, ENODEV}) {
        const Error e{err, "anything  COMM Error Flags = 18", "CommRead (ReadFile)"};
        EXPECT_TRUE(IsDeviceLost(e)) << err;
        EXPECT_EQ(RunningProblemText(e, "/dev/ttyUSB0"),
                  "the device /dev/ttyUSB0 was lost (unplugged?)");
    }
    const Error other{EINVAL, "Invalid argument  COMM Error Flags = 0", "CommRead (ReadFile)"};
    EXPECT_FALSE(IsDeviceLost(other));
    EXPECT_EQ(RunningProblemText(other, "/dev/ttyUSB0"), "/dev/ttyUSB0: Invalid argument");
    EXPECT_EQ(RunningProblemText(other, ""), "Invalid argument");
    EXPECT_EQ(PortWithDevice(33, "/dev/ttyUSB0"), "COM33 = /dev/ttyUSB0");
    EXPECT_EQ(PortWithDevice(70, ""), "COM70");
}

TEST(PortText, ABridgeThatWentAwayIsLostInItsOwnWords) {
    for (int err : {ECONNRESET, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH}) {
        const Error e{err, "Connection closed by bridge:2217", "CommRead (ReadFile)"};
        EXPECT_TRUE(IsDeviceLost(e)) << err;
        EXPECT_EQ(RunningProblemText(e, "rfc2217://bridge:2217"),
                  "Connection closed by bridge:2217");
    }
    // A connect that timed out, or a name that does not resolve, is no device that went away.
    EXPECT_FALSE(
        IsDeviceLost({ETIMEDOUT, "bridge:2217: Connection timed out", "CommOpen (connect)"}));
    EXPECT_FALSE(IsDeviceLost({-1, "bridge: Name or service not known", "CommOpen (getaddrinfo)"}));
}

}  // namespace
}  // namespace kestrel
