#include "serial/device_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace kestrel {

void PrintTo(const SerialDeviceInfo& d, std::ostream* os) {
    *os << "{" << d.path << " -> '" << d.target << "' COM" << d.comPort
        << (d.exists ? "" : " missing") << "}";
}

namespace {

namespace fs = std::filesystem;

// A stand-in for /dev with what a machine with two USB adapters and a board shows.
class DeviceListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "serial" / "by-id");
        for (const char* name : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyUSB16", "ttyACM1", "ttyS0",
                                 "ttyUSB", "ttyUSBx", "ttyACM1.lock", "console"})
            test::WriteFile((root() / name).string(), "");
        fs::create_symlink("../../ttyUSB0", root() / "serial/by-id/usb-FTDI_A1-if00-port0");
        fs::create_symlink("../../ttyACM1", root() / "serial/by-id/usb-Arduino_B2-if00");
    }
    fs::path root() const { return fs::path(dir.path()) / "dev"; }
    std::vector<SerialDeviceInfo> list() const { return ListSerialDevices(map, root().string()); }

    test::TempDir dir;
    PortMap map;
};

TEST_F(DeviceListTest, DevicesWithTheirDefaultNumbers) {
    const std::vector<SerialDeviceInfo> expected = {
        {"/dev/serial/by-id/usb-Arduino_B2-if00", "/dev/ttyACM1", 50, true},
        {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/ttyUSB0", 33, true},
        {"/dev/ttyUSB0", "", 33, true},
        {"/dev/ttyUSB2", "", 35, true},
        {"/dev/ttyUSB10", "", 43, true},
        {"/dev/ttyUSB16", "", 0, true},  // beyond the sixteen numbered adapters
        {"/dev/ttyACM1", "", 50, true},
    };
    EXPECT_EQ(list(), expected);
}

TEST_F(DeviceListTest, OverridesMoveNumbersAndAddDevices) {
    ASSERT_TRUE(map.setOverride(40, "/dev/serial/by-id/usb-Arduino_B2-if00"));
    ASSERT_TRUE(map.setOverride(33, "/dev/ttyS5"));  // COM33 no longer reaches ttyUSB0
    ASSERT_TRUE(map.setOverride(70, "/dev/ttyUSB2"));
    const std::string outside = dir.file("adapter");
    test::WriteFile(outside, "");
    ASSERT_TRUE(map.setOverride(71, outside));
    const std::vector<SerialDeviceInfo> expected = {
        {"/dev/serial/by-id/usb-Arduino_B2-if00", "/dev/ttyACM1", 40, true},
        {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/ttyUSB0", 0, true},
        {"/dev/ttyUSB0", "", 0, true},
        {"/dev/ttyUSB2", "", 35, true},  // the lowest number that reaches it
        {"/dev/ttyUSB10", "", 43, true},
        {"/dev/ttyUSB16", "", 0, true},
        {"/dev/ttyACM1", "", 50, true},
        {"/dev/ttyS5", "", 33, false},
        {outside, "", 71, true},
    };
    EXPECT_EQ(list(), expected);
}

TEST_F(DeviceListTest, MissingOrUnreadableRootGivesOnlyOverrides) {
    EXPECT_TRUE(ListSerialDevices(map, dir.file("nothing-here")).empty());
    ASSERT_TRUE(map.setOverride(5, "/dev/ttyS9"));
    const std::vector<SerialDeviceInfo> expected = {{"/dev/ttyS9", "", 5, false}};
    EXPECT_EQ(ListSerialDevices(map, dir.file("nothing-here")), expected);
}

TEST_F(DeviceListTest, BoardPinsBluetoothLinksAndBridges) {
    for (const char* name : {"ttyAMA0", "rfcomm1", "rfcomm0", "rfcommx", "serial1.bak"})
        test::WriteFile((root() / name).string(), "");
    fs::create_symlink("ttyAMA0", root() / "serial0");
    fs::create_symlink("ttyS0", root() / "serial1");
    ASSERT_TRUE(map.setOverride(65, "/dev/rfcomm0"));
    ASSERT_TRUE(map.setOverride(70, "rfc2217://bridge.local:2217"));
    ASSERT_TRUE(map.setOverride(71, "tcp://[::1]:7000"));
    const std::vector<SerialDeviceInfo> expected = {
        {"/dev/serial/by-id/usb-Arduino_B2-if00", "/dev/ttyACM1", 50, true},
        {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/ttyUSB0", 33, true},
        {"/dev/ttyUSB0", "", 33, true},
        {"/dev/ttyUSB2", "", 35, true},
        {"/dev/ttyUSB10", "", 43, true},
        {"/dev/ttyUSB16", "", 0, true},
        {"/dev/ttyACM1", "", 50, true},
        {"/dev/ttyAMA0", "", 0, true},
        {"/dev/rfcomm0", "", 65, true},
        {"/dev/rfcomm1", "", 0, true},
        {"/dev/serial0", "/dev/ttyAMA0", 0, true},
        {"/dev/serial1", "/dev/ttyS0", 1, true},        // the number of the UART it leads to
        {"rfc2217://bridge.local:2217", "", 70, true},  // as written, never "missing"
        {"tcp://[::1]:7000", "", 71, true},
    };
    EXPECT_EQ(list(), expected);
}

}  // namespace
}  // namespace kestrel
