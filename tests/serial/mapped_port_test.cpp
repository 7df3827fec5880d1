// The program's port: each open goes to the serial device or the network bridge that the map
// gives for the number at that moment.
#include "serial/mapped_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "support/port_read.h"
#include "support/pty_pair.h"
#include "support/tcp_listener.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

constexpr int16_t kSerial = 3, kBridge = 70;

// Flushes until the queue is out (a connect first, for the bridge).
bool Flush(Port& port) {
    for (int i = 0; i < 200 && port.OutBufferCount() > 0; ++i) {
        pollfd p{port.fd(), POLLOUT, 0};
        poll(&p, 1, 10);
        if (!port.FlushOutput()) return false;
    }
    return port.OutBufferCount() == 0;
}

struct MappedPortTest : ::testing::Test {
    test::PtyPair pty;
    test::TcpListener bridge;
    PortMap map;
    MappedPort port{map};
    void SetUp() override {
        ASSERT_TRUE(map.setOverride(kSerial, pty.slavePath()));
        ASSERT_TRUE(map.setOverride(kBridge, bridge.url("rfc2217")));
    }
};

TEST_F(MappedPortTest, EachOpenFollowsTheMapForTheCurrentNumber) {
    port.setCommPort(kSerial);
    EXPECT_FALSE(port.isNetwork());
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_TRUE(isatty(port.fd()));
    ASSERT_TRUE(port.Send("to the pty"));
    EXPECT_EQ(pty.read(500), "to the pty");
    // A new number while open changes nothing until the next open.
    port.setCommPort(kBridge);
    EXPECT_TRUE(port.serial().PortOpen());
    EXPECT_FALSE(port.OpenPort());
    EXPECT_EQ(port.error().code, kErrPortInUse);
    port.ClosePort();

    EXPECT_TRUE(port.isNetwork());
    ASSERT_TRUE(port.OpenPort());
    EXPECT_TRUE(port.network().PortOpen());
    EXPECT_FALSE(port.serial().PortOpen());
    ASSERT_TRUE(port.Send("to the bridge"));
    ASSERT_TRUE(Flush(port));
    ASSERT_TRUE(bridge.accept());
    EXPECT_NE(bridge.read(100, 300).find("to the bridge"), Bytes::npos);
    EXPECT_EQ(port.DevicePath(), bridge.url("rfc2217"));
    EXPECT_TRUE(port.setPortOpen(false).ok());
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(MappedPortTest, SettingsAndLinesSetWhileClosedReachWhicheverOpens) {
    port.setCommPort(kBridge);
    ASSERT_TRUE(port.setSettings("1200,N,8,1").ok());
    ASSERT_TRUE(port.setDTREnable(false).ok());
    EXPECT_EQ(port.serial().Settings(), "1200,N,8,1");
    EXPECT_FALSE(port.serial().DTREnable());
    ASSERT_TRUE(port.OpenPort());
    ASSERT_TRUE(Flush(port));
    ASSERT_TRUE(bridge.accept());
    (void)bridge.readFor(100);
    bridge.write("\xff\xfd\x2c"s);  // the server agrees to the COM-PORT-OPTION
    Bytes got;
    for (int i = 0; i < 100 && port.OutBufferCount() == 0; ++i) {
        pollfd p{port.fd(), POLLIN, 0};
        poll(&p, 1, 10);
        ASSERT_TRUE(test::ReadInto(port, got, 1024));
    }
    ASSERT_TRUE(Flush(port));
    const Bytes settings = bridge.readFor(200);
    EXPECT_NE(settings.find("\xff\xfa\x2c\x01\x00\x00\x04\xb0\xff\xf0"s), Bytes::npos);  // 1200
    EXPECT_NE(settings.find("\xff\xfa\x2c\x05\x09\xff\xf0"s), Bytes::npos);              // DTR off
    // While open, settings are refused and the closed serial side keeps the old ones.
    EXPECT_EQ(port.setSettings("9600,N,8,1").error().code, kErrSettingsOpen);
    EXPECT_EQ(port.serial().Settings(), "1200,N,8,1");
}

TEST_F(MappedPortTest, ErrorsAreThoseOfThePortLastOpened) {
    port.setCommPort(kBridge);
    bridge.stopListening();
    ASSERT_TRUE(port.OpenPort());
    (void)port.Send("x");
    (void)Flush(port);
    EXPECT_FALSE(port.InBufferCount().ok());
    EXPECT_EQ(port.error().errnum, ECONNREFUSED);
    port.ClosePort();
    EXPECT_EQ(port.error().errnum, ECONNREFUSED);  // still readable after the close

    port.setCommPort(kSerial);
    ASSERT_TRUE(port.OpenPort());
    EXPECT_EQ(port.error().errnum, 0);
}

}  // namespace
}  // namespace kestrel
