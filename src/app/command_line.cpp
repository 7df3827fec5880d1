#include "app/command_line.h"

#include <strings.h>

#include <cstdlib>

#include "app/pack_command.h"

namespace kestrel {

namespace {

Error Wrong(const std::string& message) {
    return Error{ErrorCode::Usage, message, "command line"};
}

std::optional<int> Number(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end || v < low || v > high) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

const char* UsageText() {
    return "Usage: kestrel [-debug] [--port N | --device PATH | PATH] [--baud RATE] [--trace]\n"
           "               [--start]\n"
           "       kestrel --headless [--port N | --device PATH | PATH] [--baud RATE] [--trace]\n"
           "               [--once] [--wait]\n"
           "       kestrel --demo [--headless]\n"
           "       kestrel --list\n"
           "       kestrel pack list IMAGE.opk [--json]\n"
           "       kestrel pack extract IMAGE.opk [DIR] [--deleted]\n"
           "       kestrel pack build -o IMAGE.opk [--size KB] [--kind datapak|rampak] FILE...\n"
           "       kestrel convert FILE [-o OUT]\n"
           "       kestrel --help | --version\n";
}

std::string HelpText() {
    return std::string(UsageText()) +
           "\n"
           "Kestrel is a link server for the Psion Organiser II: it answers the Organiser's file,\n"
           "spreadsheet, boot code and clock requests over a serial port. Set the Organiser's\n"
           "communications protocol to PSION.\n"
           "\n" +
           FileCommandsHelp() +
           "\n"
           "Options (a value may also follow '=', as in --port=33):\n"
           "  -debug, --debug  show the \"debug...\" link to the protocol trace in the window\n"
           "  --headless       run without a window: the server starts at once; display lines go\n"
           "                   to standard output, warnings to standard error\n"
           "  -d, --device PATH, or PATH alone\n"
           "                   use the serial device PATH for this run (also a serial bridge on\n"
           "                   the network: tcp://HOST:PORT or rfc2217://HOST:PORT)\n"
           "  --port N         use port COMn for this run (COM1-32 /dev/ttyS0-31, COM33-48\n"
           "                   /dev/ttyUSB0-15, COM49-64 /dev/ttyACM0-15, or a [Ports] entry)\n"
           "  -b, --baud RATE  use 9600, 2400 or 1200 baud for this run\n"
           "  --trace          write the protocol trace to standard error (also with the window)\n"
           "  --once           headless: end when the device is lost, instead of waiting for it\n"
           "                   to come back\n"
           "  --wait           wait for a device or bridge that is not there yet when the server\n"
           "                   starts, as for a lost one (also Wait=True in [Linux])\n"
           "  --start          the window: start the server at once\n"
           "  --service NAME=PROGRAM\n"
           "                   answer the Organiser's service NAME with PROGRAM [ARG...] for this\n"
           "                   run (also [Services] in the INI file and the services folder)\n"
           "  --demo           run against a simulated Organiser in a scratch folder\n"
           "  -l, --list       list the serial devices and [Ports] entries: COM number, state,\n"
           "                   USB adapter and its latency\n"
           "  -h, --help       show this help\n"
           "  -V, --version    show the version\n"
           "Port, device and baud rate given here are not written to the INI file.\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/Kestrel.ini (default ~/.config/Kestrel.ini).\n"
           "Exit status: 0 after SHUTDOWN, EXIT or a signal; 1 start-up failed; 2 the port failed\n"
           "(headless); 64 a wrong command line.\n";
}

std::string UsageError(const std::string& message) {
    return "kestrel: " + message + "\n" + UsageText() +
           "Try 'kestrel --help' for more information.\n";
}

namespace {

// The one-letter forms of tio and picocom: "-d DEV", "-dDEV", "-b 2400".
struct ShortOption {
    char letter;
    const char* name;
};
constexpr ShortOption kShortOptions[] = {
    {'d', "--device"}, {'l', "--list"}, {'b', "--baud"}, {'V', "--version"}, {'h', "--help"},
};

const char* LongName(char letter) {
    for (const ShortOption& o : kShortOptions) {
        if (o.letter == letter) return o.name;
    }
    return nullptr;
}

// A device or a serial bridge, as it would follow --device.
bool LooksLikeDevice(const std::string& text) {
    return text.rfind("/", 0) == 0 || text.rfind("./", 0) == 0 ||
           text.find("://") != std::string::npos;
}

// The hint for a device path in a place where it does not belong.
std::string DidYouMean(const std::string& path) {
    return ": did you mean --device " + path + "?";
}

}  // namespace

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    bool positionalDevice = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The device as the one argument that is no option (kestrel --headless /dev/ttyUSB0).
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!LooksLikeDevice(arg) || c.device) {
                return Wrong("unexpected argument '" + arg + "'" +
                             (c.device && LooksLikeDevice(arg) ? " (one device only)" : ""));
            }
            c.device = arg;
            positionalDevice = true;
            continue;
        }
        if (strcasecmp(arg.c_str(), "-debug") == 0 || arg == "--debug") {
            c.debug = true;
            continue;
        }
        std::string name;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            name = arg.substr(0, eq);
            if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
        } else {
            const char* longName = LongName(arg[1]);
            if (!longName) {
                const bool pathNext = i + 1 < args.size() && LooksLikeDevice(args[i + 1]);
                return Wrong("unknown option '" + arg + "'" +
                             (pathNext ? DidYouMean(args[i + 1]) : ""));
            }
            name = longName;
            // "-d/dev/ttyUSB0" and "-d=/dev/ttyUSB0" as well as "-d /dev/ttyUSB0".
            if (arg.size() > 2) inlineValue = arg.substr(arg[2] == '=' ? 3 : 2);
        }
        // The value of an option that takes one: inline or the next argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (name == "--device") {
            const auto v = value();
            if (!v || v->empty()) return Wrong("--device needs a path");
            if (c.device) return Wrong("unexpected argument '" + *v + "' (one device only)");
            c.device = *v;
        } else if (name == "--port") {
            const auto v = value();
            const auto n = v ? Number(*v, 1, 32767) : std::nullopt;
            if (!n) {
                return Wrong("--port needs a number from 1 to 32767" +
                             (v && LooksLikeDevice(*v) ? DidYouMean(*v) : std::string()));
            }
            c.port = n;
        } else if (name == "--baud") {
            const auto v = value();
            const auto n = v ? Number(*v, 1, 1000000) : std::nullopt;
            if (!n || (*n != 9600 && *n != 2400 && *n != 1200))
                return Wrong("--baud needs 9600, 2400 or 1200");
            c.baud = n;
        } else if (name == "--service") {
            const auto v = value();
            if (!v || v->find('=') == std::string::npos)
                return Wrong("--service needs NAME=PROGRAM");
            c.services.push_back(*v);
        } else if (inlineValue) {
            const bool known = name == "--help" || name == "--version" || name == "--headless" ||
                               name == "--demo" || name == "--trace" || name == "--once" ||
                               name == "--wait" || name == "--start" || name == "--has-window" ||
                               name == "--list";
            if (!known && LooksLikeDevice(*inlineValue))
                return Wrong("unknown option '" + name + "'" + DidYouMean(*inlineValue));
            return Wrong(known ? "option '" + name + "' takes no value"
                               : "unknown option '" + arg + "'");
        } else if (name == "--help") {
            c.action = CommandLine::Action::Help;
            return c;
        } else if (name == "--list") {
            c.action = CommandLine::Action::List;
            return c;
        } else if (name == "--version") {
            c.action = CommandLine::Action::Version;
            return c;
        } else if (name == "--headless") {
            c.headless = true;
        } else if (name == "--demo") {
            c.demo = true;
        } else if (name == "--trace") {
            c.trace = true;
        } else if (name == "--once") {
            c.once = true;
        } else if (name == "--wait") {
            c.wait = true;
        } else if (name == "--start") {
            c.start = true;
        } else if (name == "--has-window") {
            c.action = CommandLine::Action::HasWindow;
        } else {
            const bool pathNext = i + 1 < args.size() && LooksLikeDevice(args[i + 1]);
            return Wrong("unknown option '" + arg + "'" +
                         (pathNext ? DidYouMean(args[i + 1]) : ""));
        }
    }
    if (c.device && c.port) {
        return Wrong(positionalDevice ? "a device and --port exclude each other"
                                      : "--device and --port exclude each other");
    }
    return c;
}

HeadlessOptions RunOptions(const CommandLine& cl) {
    HeadlessOptions options;
    options.app.debug = cl.debug;
    options.app.device = cl.device;
    options.app.port = cl.port;
    options.app.baud = cl.baud;
    options.app.startServer = cl.start;
    options.app.wait = cl.wait;
    options.app.services = cl.services;
    options.trace = cl.trace;
    options.once = cl.once;
    return options;
}

}  // namespace kestrel
