// The serial port and the USB adapter behind it, on a pseudo-terminal that a fake sysfs tree
// makes an adapter: low latency asked for at open and undone at close, and after a loss only the
// same adapter taken back.
#include <gtest/gtest.h>
#include <poll.h>

#include "serial/my_comm.h"
#include "serial/privilege_guard.h"
#include "support/fake_sysfs.h"
#include "support/port_read.h"
#include "support/pty_pair.h"

namespace kestrel {
namespace {

constexpr int16_t kPort = 9;

const UsbAdapter kFtdi{"0403", "6001", "A1B2C3", "FTDI", "FT232R USB UART", ""};
const UsbAdapter kOtherFtdi{"0403", "6001", "Z9Y8X7", "FTDI", "FT232R USB UART", ""};

class UsbAdapterPortTest : public ::testing::Test {
  protected:
    UsbAdapterPortTest() {
        EXPECT_TRUE(map.setOverride(kPort, pty.slavePath()));
        port.setCommPort(kPort);
        port.setSysfsRoot(sysfs.root());
    }
    // Bytes still pass both ways.
    void expectWorks() {
        ASSERT_TRUE(port.Send("ping"));
        Bytes got;
        for (int i = 0; i < 20 && got.size() < 4; ++i) got += pty.read(50);
        EXPECT_EQ(got, "ping");
        pty.write("pong");
        Bytes in;
        for (int i = 0; i < 20 && in.size() < 4; ++i) {
            pollfd p{port.fd(), POLLIN, 0};
            poll(&p, 1, 50);
            Bytes chunk;
            ASSERT_TRUE(test::ReadInto(port, chunk, 1024));
            in += chunk;
        }
        EXPECT_EQ(in, "pong");
    }

    test::PtyPair pty;
    test::FakeSysfs sysfs;
    PortMap map;
    myComm port{map};
};

TEST_F(UsbAdapterPortTest, APseudoTerminalRefusesLowLatencyWithoutHarm) {
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_FALSE(port.adapter());
    EXPECT_NE(port.OpenNote().find("low latency: not offered by the driver"), std::string::npos)
        << port.OpenNote();
    expectWorks();
}

TEST_F(UsbAdapterPortTest, TheLatencyTimerIsLoweredAtOpenAndRestoredAtClose) {
    sysfs.plug(pty.slavePath(), "ttyUSB0", kFtdi, "16");
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    ASSERT_TRUE(port.adapter());
    EXPECT_EQ(port.adapter()->describe(), "FTDI FT232R USB UART (0403:6001, serial A1B2C3)");
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "1");
    EXPECT_TRUE(port.latencyTimerLowered());
    EXPECT_NE(port.OpenNote().find("latency_timer 16 -> 1 ms"), std::string::npos)
        << port.OpenNote();
    expectWorks();
    port.ClosePort();
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "16");
}

TEST_F(UsbAdapterPortTest, ATimerTheUserMayNotWriteIsToldAndTheRuleNamed) {
    sysfs.plug(pty.slavePath(), "ttyUSB0", kFtdi, "16");
    sysfs.lockLatency("ttyUSB0");
    test::PrivilegeGuard plainUser;
    if (!plainUser.ok()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE";
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "16");
    EXPECT_FALSE(port.latencyTimerLowered());
    EXPECT_NE(port.OpenNote().find("latency_timer 16 ms kept (Permission denied)"),
              std::string::npos)
        << port.OpenNote();
    EXPECT_NE(port.OpenNote().find("udev rule"), std::string::npos) << port.OpenNote();
    expectWorks();
}

TEST_F(UsbAdapterPortTest, AfterALossOnlyTheSameAdapterCountsAsBack) {
    sysfs.plug(pty.slavePath(), "ttyUSB0", kFtdi);
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    port.ClosePort();

    // Another adapter of the same model turns up at the same path.
    sysfs.plug(pty.slavePath(), "ttyUSB0", kOtherFtdi);
    EXPECT_FALSE(port.DevicePresent());
    EXPECT_EQ(port.DeviceMismatch(),
              pty.slavePath() + " is now FTDI FT232R USB UART (0403:6001, serial Z9Y8X7), not " +
                  "the lost FTDI FT232R USB UART (0403:6001, serial A1B2C3)");

    sysfs.plug(pty.slavePath(), "ttyUSB0", kFtdi);
    EXPECT_TRUE(port.DevicePresent());
    EXPECT_EQ(port.DeviceMismatch(), "");
}

TEST_F(UsbAdapterPortTest, ADeviceSysfsCannotIdentifyIsTakenBackAsBefore) {
    ASSERT_TRUE(port.OpenPort());
    port.ClosePort();
    EXPECT_TRUE(port.DevicePresent());
    sysfs.plug(pty.slavePath(), "ttyUSB0", kFtdi);  // known only now: nothing to compare with
    EXPECT_TRUE(port.DevicePresent());
}

}  // namespace
}  // namespace kestrel
