#include "serial/port_map.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(PortMap, DefaultDevicesByRange) {
    struct Case {
        int port;
        const char* path;  // nullptr: no device
    };
    const Case cases[] = {
        {1, "/dev/ttyS0"},     {2, "/dev/ttyS1"},    {32, "/dev/ttyS31"},   {33, "/dev/ttyUSB0"},
        {48, "/dev/ttyUSB15"}, {49, "/dev/ttyACM0"}, {64, "/dev/ttyACM15"}, {0, nullptr},
        {-1, nullptr},         {-32768, nullptr},    {65, nullptr},         {32767, nullptr},
    };
    PortMap map;
    for (const auto& c : cases) {
        auto path = map.devicePath(c.port);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.port;
            EXPECT_EQ(*path, c.path) << c.port;
        } else {
            EXPECT_FALSE(path.has_value()) << c.port << " -> " << path.value_or("");
        }
    }
}

TEST(PortMap, OverridesReplaceDefaultsAndReachBeyond64) {
    PortMap map;
    ASSERT_TRUE(map.setOverride(33, "/dev/serial/by-id/usb-FTDI-port0"));
    ASSERT_TRUE(map.setOverride(100, "/dev/ttyS7"));
    EXPECT_EQ(map.devicePath(33).value_or(""), "/dev/serial/by-id/usb-FTDI-port0");
    EXPECT_EQ(map.devicePath(100).value_or(""), "/dev/ttyS7");
    EXPECT_EQ(map.devicePath(34).value_or(""), "/dev/ttyUSB1");  // neighbours untouched
    EXPECT_EQ(map.overrides().size(), 2u);
    ASSERT_TRUE(map.setOverride(33, "/dev/ttyUSB9"));  // a second override replaces the first
    EXPECT_EQ(map.devicePath(33).value_or(""), "/dev/ttyUSB9");

    map.clearOverrides();
    EXPECT_TRUE(map.overrides().empty());
    EXPECT_EQ(map.devicePath(33).value_or(""), "/dev/ttyUSB0");
    EXPECT_FALSE(map.devicePath(100).has_value());
}

TEST(PortMap, RefusesOverridesWithoutPortOrPath) {
    PortMap map;
    EXPECT_FALSE(map.setOverride(0, "/dev/x"));
    EXPECT_FALSE(map.setOverride(-5, "/dev/x"));
    EXPECT_FALSE(map.setOverride(PortMap::kMaxPort + 1, "/dev/x"));
    EXPECT_FALSE(map.setOverride(5, ""));
    EXPECT_TRUE(map.overrides().empty());
    EXPECT_FALSE(map.devicePath(0).has_value());
    EXPECT_EQ(map.devicePath(5).value_or(""), "/dev/ttyS4");
}

}  // namespace
}  // namespace kestrel
