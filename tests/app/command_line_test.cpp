#include "app/command_line.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Args = std::vector<std::string>;

CommandLine Parse(const Args& args) {
    auto r = ParseCommandLine(args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description);
    return r.ok() ? *r : CommandLine{};
}

TEST(CommandLine, ValuesAfterABlankOrAnEqualsSign) {
    for (const Args& args : {Args{"--headless", "--device", "/dev/ttyUSB0", "--baud", "2400"},
                             Args{"--headless", "--device=/dev/ttyUSB0", "--baud=2400"}}) {
        const CommandLine c = Parse(args);
        EXPECT_TRUE(c.headless);
        EXPECT_EQ(c.device, "/dev/ttyUSB0");
        EXPECT_EQ(c.baud, 2400);
        EXPECT_FALSE(c.port);
    }
    EXPECT_EQ(Parse({"--port", "33"}).port, 33);
    EXPECT_EQ(Parse({"--port=33", "--trace"}).port, 33);
    EXPECT_TRUE(Parse({"--port=33", "--trace"}).trace);
    // A path may itself hold an equals sign.
    EXPECT_EQ(Parse({"--device=/tmp/a=b"}).device, "/tmp/a=b");
}

// The habits of tio and picocom users: the device alone, -d, -b, -V.
TEST(CommandLine, TheShortFormsAndTheDeviceAlone) {
    const struct {
        Args args;
        std::string device;
        int baud;
    } rows[] = {
        {{"--headless", "/dev/ttyUSB0"}, "/dev/ttyUSB0", 0},
        {{"/dev/ttyUSB0", "--headless", "-b", "2400"}, "/dev/ttyUSB0", 2400},
        {{"-d", "/dev/ttyACM0", "-b2400"}, "/dev/ttyACM0", 2400},
        {{"-d/dev/ttyACM0", "-b=1200"}, "/dev/ttyACM0", 1200},
        {{"--headless", "tcp://bridge:2000"}, "tcp://bridge:2000", 0},
        {{"--headless", "--", "./ttyLocal"}, "./ttyLocal", 0},
    };
    for (const auto& row : rows) {
        const CommandLine c = Parse(row.args);
        EXPECT_EQ(c.device, row.device) << row.args[0];
        EXPECT_EQ(c.baud.value_or(0), row.baud) << row.args[0];
    }
    EXPECT_EQ(Parse({"-V"}).action, CommandLine::Action::Version);
    EXPECT_EQ(Parse({"-d", "/dev/pts/3", "-V"}).action, CommandLine::Action::Version);
}

TEST(CommandLine, ServicesForTheRunAreKeptAsGiven) {
    const CommandLine c = Parse({"--service", "ECHO=/opt/echo -x", "--service=date=/bin/date"});
    EXPECT_EQ(c.services, (std::vector<std::string>{"ECHO=/opt/echo -x", "date=/bin/date"}));
    EXPECT_EQ(RunOptions(c).app.services, c.services);
    for (const Args& bad : {Args{"--service"}, Args{"--service", "ECHO"}}) {
        auto r = ParseCommandLine(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().description, "--service needs NAME=PROGRAM");
    }
}

TEST(CommandLine, DebugStandsWithOtherOptionsInAnyCase) {
    EXPECT_TRUE(Parse({"-debug"}).debug);
    EXPECT_TRUE(Parse({"-DEBUG"}).debug);
    EXPECT_TRUE(Parse({"--debug"}).debug);
    const CommandLine c = Parse({"--device", "/dev/pts/3", "-Debug", "--trace"});
    EXPECT_TRUE(c.debug);
    EXPECT_TRUE(c.trace);
    EXPECT_EQ(c.device, "/dev/pts/3");
    EXPECT_FALSE(Parse({"--trace"}).debug);
}

TEST(CommandLine, HelpAndVersionEndTheParseWhereTheyStand) {
    EXPECT_EQ(Parse({"--help"}).action, CommandLine::Action::Help);
    EXPECT_EQ(Parse({"-h", "--bogus"}).action, CommandLine::Action::Help);
    EXPECT_EQ(Parse({"--headless", "--version", "--bogus"}).action, CommandLine::Action::Version);
    EXPECT_EQ(Parse({"--headless"}).action, CommandLine::Action::Run);
    EXPECT_EQ(Parse({"--has-window"}).action, CommandLine::Action::HasWindow);
    EXPECT_EQ(Parse({"--headless", "--"}).action, CommandLine::Action::Run);
}

TEST(CommandLine, WrongCommandLinesSayWhatIsWrong) {
    struct Row {
        Args args;
        std::string message;
    };
    const Row rows[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--headless=1"}, "option '--headless' takes no value"},
        {{"ttyUSB0"}, "unexpected argument 'ttyUSB0'"},
        {{"--", "--headless"}, "unexpected argument '--headless'"},
        {{"--device"}, "--device needs a path"},
        {{"--device="}, "--device needs a path"},
        {{"--port"}, "--port needs a number from 1 to 32767"},
        {{"--port", "x"}, "--port needs a number from 1 to 32767"},
        {{"--port=0"}, "--port needs a number from 1 to 32767"},
        {{"--port=32768"}, "--port needs a number from 1 to 32767"},
        {{"--port", "3x"}, "--port needs a number from 1 to 32767"},
        {{"--baud", "4800"}, "--baud needs 9600, 2400 or 1200"},
        {{"--baud"}, "--baud needs 9600, 2400 or 1200"},
        {{"--device", "/dev/ttyS1", "--port", "2"}, "--device and --port exclude each other"},
        {{"/dev/ttyS1", "--port", "2"}, "a device and --port exclude each other"},
        {{"/dev/ttyS1", "/dev/ttyS2"}, "unexpected argument '/dev/ttyS2' (one device only)"},
        {{"-d", "/dev/ttyS1", "/dev/ttyS2"}, "unexpected argument '/dev/ttyS2' (one device only)"},
        {{"/dev/ttyS1", "-d", "/dev/ttyS2"}, "unexpected argument '/dev/ttyS2' (one device only)"},
        {{"-d"}, "--device needs a path"},
        {{"-b", "300"}, "--baud needs 9600, 2400 or 1200"},
        // A device path where it does not belong.
        {{"--port", "/dev/ttyUSB0"},
         "--port needs a number from 1 to 32767: did you mean --device /dev/ttyUSB0?"},
        {{"-D", "/dev/ttyUSB0"}, "unknown option '-D': did you mean --device /dev/ttyUSB0?"},
        {{"--tty", "/dev/ttyUSB0"}, "unknown option '--tty': did you mean --device /dev/ttyUSB0?"},
        {{"--dev=/dev/ttyUSB0"}, "unknown option '--dev': did you mean --device /dev/ttyUSB0?"},
        {{"--line", "rfc2217://bridge:2217"},
         "unknown option '--line': did you mean --device rfc2217://bridge:2217?"},
    };
    for (const Row& r : rows) {
        const auto parsed = ParseCommandLine(r.args);
        ASSERT_FALSE(parsed.ok()) << r.args[0];
        EXPECT_EQ(parsed.error().description, r.message);
        EXPECT_EQ(parsed.error().code, ErrorCode::Usage);
    }
}

TEST(CommandLine, UsageErrorAndHelpShowTheUsage) {
    const std::string e = UsageError("unknown option '--bogus'");
    EXPECT_EQ(e.rfind("kestrel: unknown option '--bogus'\nUsage: kestrel ", 0), 0u) << e;
    EXPECT_NE(e.find("--help"), std::string::npos);
    const std::string help = HelpText();
    EXPECT_EQ(help.rfind(UsageText(), 0), 0u);
    for (const char* option :
         {"-debug", "--headless", "--device PATH", "-d,", "--port N", "--baud RATE", "-b,",
          "--trace", "--demo", "--help", "--version", "-V,", "64"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kestrel
