#include "serial/net_address.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Kind = NetAddress::Kind;

TEST(NetAddress, ParsesTheTwoSchemes) {
    struct Row {
        const char* text;
        std::optional<NetAddress> parsed;
    };
    const Row rows[] = {
        {"tcp://bridge.local:2000", NetAddress{Kind::RawTcp, "bridge.local", "2000"}},
        {"rfc2217://bridge.local:2217", NetAddress{Kind::Rfc2217, "bridge.local", "2217"}},
        {"RFC2217://10.0.0.7:65535", NetAddress{Kind::Rfc2217, "10.0.0.7", "65535"}},
        {"tcp://[::1]:7000", NetAddress{Kind::RawTcp, "::1", "7000"}},
        {"tcp://[fe80::1%eth0]:1", NetAddress{Kind::RawTcp, "fe80::1%eth0", "1"}},
        {"tcp://host", std::nullopt},            // no port
        {"tcp://host:", std::nullopt},           // empty port
        {"tcp://host:0", std::nullopt},          // port zero
        {"tcp://host:65536", std::nullopt},      // beyond 16 bits
        {"tcp://host:20x0", std::nullopt},       // not decimal
        {"tcp://:2000", std::nullopt},           // no host
        {"tcp://host:2000/path", std::nullopt},  // more after the port
        {"tcp://::1:7000", std::nullopt},        // IPv6 without brackets
        {"tcp://[::1]7000", std::nullopt},       // no colon after the bracket
        {"tcp://[host]:7000", std::nullopt},     // brackets around a name
        {"tcp://a b:1", std::nullopt},           // blank in the host
        {"telnet://host:23", std::nullopt},      // another scheme
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(ParseNetAddress(row.text), row.parsed) << row.text;
}

TEST(NetAddress, TheSchemeAloneMakesANetworkAddress) {
    EXPECT_TRUE(IsNetAddress("tcp://broken"));
    EXPECT_TRUE(IsNetAddress("Rfc2217://x:1"));
    EXPECT_FALSE(IsNetAddress("/dev/tcp://x:1"));
    EXPECT_FALSE(IsNetAddress("tcp:/x:1"));
    EXPECT_FALSE(IsNetAddress(""));
}

TEST(NetAddress, HostAndPortBracketsIpv6) {
    EXPECT_EQ(HostAndPort({Kind::RawTcp, "::1", "7"}), "[::1]:7");
    EXPECT_EQ(HostAndPort({Kind::Rfc2217, "bridge", "2217"}), "bridge:2217");
}

}  // namespace
}  // namespace kestrel
