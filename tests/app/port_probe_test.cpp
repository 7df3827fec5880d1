// The port probe on lines that take the probe late (a network bridge connecting first) and on a
// real network port.
#include "app/port_probe.h"

#include <gtest/gtest.h>

#include "serial/net_port.h"
#include "support/fake_port.h"
#include "support/tcp_listener.h"

namespace kestrel {
namespace {

using test::FakePort;

TEST(PortProbe, TheAnswerTimeStartsWhenTheProbeHasGoneOut) {
    FakePort port;
    port.holdOutput(true);
    port.setResponder([](const Bytes& written) { return written == "AT\r" ? "\r\nOK\r\n" : ""; });
    int waits = 0;
    // The line takes the probe only after 0.4 s, longer than the whole answer time.
    const PortResult r = checkPort(port, 4, 2, false, [&](Port& p, int) {
        if (++waits == 40) static_cast<FakePort&>(p).holdOutput(false);
    });
    EXPECT_EQ(r, PortResult::Modem);
    EXPECT_FALSE(port.PortOpen());
}

TEST(PortProbe, ALineThatNeverTakesTheProbeIsAnError) {
    FakePort port;
    port.holdOutput(true);
    int waits = 0;
    EXPECT_EQ(checkPort(port, 4, 2, false, [&](Port&, int) { ++waits; }), PortResult::Error);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_LE(waits, 101);  // about a second, then it gives up
}

TEST(PortProbe, ANetworkPortIsFreeWhenConnectedAndSilentAndAnErrorWhenRefused) {
    test::TcpListener bridge;  // the system completes the connection; nobody answers
    PortMap map;
    ASSERT_TRUE(map.setOverride(70, bridge.url()));
    ASSERT_TRUE(map.setOverride(71, "tcp://127.0.0.1:" + std::to_string(test::UnusedTcpPort())));
    NetPort port(map);
    EXPECT_EQ(checkPort(port, 70, 2, false), PortResult::Free);
    ASSERT_TRUE(bridge.accept());
    EXPECT_EQ(bridge.read(3), "AT\r");
    EXPECT_EQ(checkPort(port, 71, 2, false), PortResult::Error);
    EXPECT_EQ(port.error().errnum, ECONNREFUSED);
    EXPECT_FALSE(port.PortOpen());
}

}  // namespace
}  // namespace kestrel
