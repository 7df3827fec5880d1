// The --list report on a fake /dev and sysfs tree whose devices are pseudo-terminals: states,
// numbers, by-id names, adapters and their latency, [Ports] entries; a console is never used.
#include "app/device_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "serial/privilege_guard.h"
#include "support/fake_sysfs.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

const UsbAdapter kFtdi{"0403", "6001", "A1B2C3", "FTDI", "FT232R USB UART", ""};
const UsbAdapter kCh340{"1a86", "7523", "", "", "USB Serial", ""};

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

struct DeviceReportTest : ::testing::Test {
    test::TempDir dev;
    test::FakeSysfs sysfs;
    test::TempDir etc;
    test::PtyPair usb0, usb1, console;
    PortMap map;
    DeviceReportRoots roots;

    DeviceReportTest() {
        roots.devRoot = dev.path();
        roots.sysfsRoot = sysfs.root();
        roots.consoles = etc.file("consoles");
        fs::create_symlink(usb0.slavePath(), dev.file("ttyUSB0"));
        fs::create_symlink(usb1.slavePath(), dev.file("ttyUSB1"));
        fs::create_symlink(console.slavePath(), dev.file("ttyS0"));
        fs::create_directories(dev.file("serial/by-id"));
        fs::create_symlink("../../ttyUSB0",
                           dev.file("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
        sysfs.plug(usb0.slavePath(), "ttyUSB0", kFtdi, "16");
        sysfs.plug(usb1.slavePath(), "ttyUSB1", kCh340);
        struct stat st {};
        EXPECT_EQ(stat(console.slavePath().c_str(), &st), 0);
        test::WriteFile(roots.consoles, "ttyS0                -W- (EC p a)    " +
                                            std::to_string(major(st.st_rdev)) + ":" +
                                            std::to_string(minor(st.st_rdev)) + "\n");
    }
};

TEST_F(DeviceReportTest, EveryDeviceWithItsNumberStateAdapterAndLatency) {
    ASSERT_TRUE(map.setOverride(70, "rfc2217://bridge.local:2217"));
    const std::string report = Joined(DeviceReport(map, roots));
    EXPECT_NE(report.find("COM1   /dev/ttyS0  console\n"), std::string::npos) << report;
    EXPECT_NE(report.find("COM33  /dev/ttyUSB0  free  FTDI FT232R USB UART (0403:6001, serial "
                          "A1B2C3)\n"
                          "       /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
                          "       latency timer 16 ms: Kestrel lowers it to 1 ms while it has the "
                          "port open\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("COM34  /dev/ttyUSB1  free  USB Serial (1a86:7523)\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("COM70  rfc2217://bridge.local:2217  network bridge ([Ports])"),
              std::string::npos)
        << report;
    // The by-id name is shown under its device, not as a device of its own.
    EXPECT_EQ(report.find("/dev/serial/by-id/"), report.rfind("/dev/serial/by-id/")) << report;
}

TEST_F(DeviceReportTest, InUseAndNoPermissionAndATimerOnlyAUdevRuleCanLower) {
    const int held = open(usb1.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    test::WriteFile(dev.file("ttyACM0"), "");
    fs::permissions(dev.file("ttyACM0"), fs::perms::none);
    sysfs.lockLatency("ttyUSB0");
    test::PrivilegeGuard plainUser;
    if (!plainUser.ok()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE";
    const std::string report = Joined(DeviceReport(map, roots));
    close(held);
    EXPECT_NE(report.find("COM34  /dev/ttyUSB1  in use"), std::string::npos) << report;
    EXPECT_NE(report.find("COM49  /dev/ttyACM0  no permission"), std::string::npos) << report;
    EXPECT_NE(report.find("latency timer 16 ms, and Kestrel may not lower it: a udev rule can "
                          "set it at 1 ms (see 99-kestrel.rules among the udev examples)"),
              std::string::npos)
        << report;
}

TEST_F(DeviceReportTest, AConsoleIsNeverOpened) {
    // Held as another program holds its terminal: a probe that opened and locked it would find
    // it in use.
    const int held = open(console.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string report = Joined(DeviceReport(map, roots));
    close(held);
    EXPECT_NE(report.find("COM1   /dev/ttyS0  console\n"), std::string::npos) << report;
    EXPECT_EQ(console.read(50), "");
}

TEST(DeviceReport, NothingToShow) {
    test::TempDir dev;
    DeviceReportRoots roots;
    roots.devRoot = dev.path();
    roots.consoles = dev.file("none");
    EXPECT_EQ(DeviceReport(PortMap{}, roots), std::vector<std::string>{"No serial devices found."});
}

}  // namespace
}  // namespace kestrel
