#pragma once
// The command line of kestrel, in the GNU forms: long options with "--name VALUE" or
// "--name=VALUE", short ones with "-n VALUE" or "-nVALUE", "--" ending the options, "-debug" (any
// letter case) or "--debug" beside any others. A wrong command line is an error whose text says
// what is wrong; the program prints it with the usage on standard error and ends with kUsageExit.
#include <optional>
#include <string>
#include <vector>

#include "app/headless.h"
#include "common/result.h"

namespace kestrel {

inline constexpr int kUsageExit = 64;  // EX_USAGE

struct CommandLine {
    enum class Action { Run, Help, Version, HasWindow, List };
    Action action = Action::Run;
    bool headless = false;
    bool demo = false;
    bool trace = false;  // the protocol trace to standard error
    bool once = false;   // headless: a lost device ends the run instead of being waited for
    bool wait = false;   // a device or bridge not there at start is waited for
    bool start = false;  // the window: start the server at once, whatever AutoStart says
    bool debug = false;  // the "debug..." label of the window
    std::optional<std::string> device;
    std::optional<int> port;            // 1..32767
    std::optional<int> baud;            // 9600, 2400 or 1200
    std::vector<std::string> services;  // --service NAME=PROGRAM, as given
};

// Parses the arguments after the program name. --help and --version (-h, -V) end the parse where
// they stand. -d DEV and -b RATE are --device and --baud; one argument that is no option and
// looks like a device (a path, or a bridge's tcp:// or rfc2217:// address) is the device.
// Errors (number kUsageExit): an unknown option, a missing or wrong value, any other argument that
// is no option, a second device, a device with --port; a device path where it does not belong
// gets "did you mean --device PATH?".
[[nodiscard]] Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The synopsis lines ("Usage: kestrel ...").
[[nodiscard]] const char* UsageText();
// The whole --help text.
[[nodiscard]] std::string HelpText();
// What a wrong command line prints on standard error: the error, the usage and a pointer to --help.
[[nodiscard]] std::string UsageError(const std::string& message);

// The options of a run, from the command line.
[[nodiscard]] HeadlessOptions RunOptions(const CommandLine& cl);

}  // namespace kestrel
