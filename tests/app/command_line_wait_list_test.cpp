// The options of the line and its devices: --wait for a run, --list (-l) as an action of its own.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kestrel {
namespace {

TEST(CommandLineDevices, ListIsAnActionAndWaitReachesTheRun) {
    for (const char* list : {"--list", "-l"}) {
        const auto c = ParseCommandLine({list});
        ASSERT_TRUE(c.ok()) << list;
        EXPECT_EQ(c.value().action, CommandLine::Action::List) << list;
    }
    const auto run = ParseCommandLine({"--headless", "--wait", "--device", "tcp://bridge:2000"});
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.value().wait);
    EXPECT_TRUE(RunOptions(run.value()).app.wait);
    EXPECT_FALSE(RunOptions(ParseCommandLine({"--headless"}).value()).app.wait);
    EXPECT_FALSE(ParseCommandLine({"--wait=yes"}).ok());  // a switch takes no value
}

}  // namespace
}  // namespace kestrel
