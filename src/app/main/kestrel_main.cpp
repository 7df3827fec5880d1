// kestrel: the link server's entry point. Parses the command line and runs the window, the
// headless server or the demo.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "app/demo.h"
#include "app/headless.h"
#include "app/version.h"
#include "platform/number_format.h"
#ifdef KESTREL_HAVE_GUI
#include "app/ui/gui_main.h"
#endif

namespace {

void PrintHelp(std::FILE* f) {
    std::fputs(
        "Usage: kestrel [-debug]\n"
        "       kestrel --headless [--device PATH | --port N] [--trace]\n"
        "       kestrel --demo [--headless]\n"
        "\n"
        "Kestrel is a link server for the Psion Organiser II: it answers the Organiser's file,\n"
        "spreadsheet, boot code and clock requests over a serial port. Set the Organiser's\n"
        "communications protocol to PSION.\n"
        "\n"
        "Options:\n"
        "  -debug          open the window with the \"debug...\" link to the protocol trace\n"
        "  --headless      run without a window: the server starts at once; display lines go\n"
        "                  to standard output, warnings to standard error\n"
        "  --device PATH   use the serial device PATH for this run (not written to the INI file)\n"
        "  --port N        use port COMn (COM1-32 /dev/ttyS0-31, COM33-48 /dev/ttyUSB0-15,\n"
        "                  COM49-64 /dev/ttyACM0-15, or a [Ports] entry of the INI file)\n"
        "  --trace         write the protocol trace to standard error (headless)\n"
        "  --once          end when the device is lost instead of waiting for it (headless)\n"
        "  --demo          run against a simulated Organiser in a scratch folder\n"
        "  --help          show this help\n"
        "  --version       show the version\n"
        "\n"
        "Settings: $XDG_CONFIG_HOME/Kestrel.ini (default ~/.config/Kestrel.ini).\n"
        "Exit status (headless): 0 SHUTDOWN, EXIT or a signal; 1 start-up failed; 2 port failed.\n",
        f);
}

bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < 1 || v > 32767) return false;
    port = static_cast<int>(v);
    return true;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "kestrel: %s\nTry 'kestrel --help'.\n", message.c_str());
    return 64;
}

bool WindowPossible() {
#ifdef KESTREL_HAVE_GUI
    return kestrel::WindowAvailable();
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    kestrel::HeadlessOptions options;
    bool headless = false, demo = false, hasWindowQuery = false;
    // The debug label appears only when "-debug" is the whole command line, in any case.
    if (argc == 2) {
        std::string arg = argv[1];
        for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        options.app.debug = arg == "-debug";
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("kestrel %s (build %d)\n", kestrel::kVersionCaption, kestrel::kBuildNumber);
            return 0;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--has-window") {
            hasWindowQuery = true;
        } else if (arg == "--device") {
            if (i + 1 >= argc || !argv[i + 1][0]) return Usage("--device needs a path");
            options.app.device = argv[++i];
        } else if (arg == "--port") {
            int port = 0;
            if (i + 1 >= argc || !ParsePort(argv[i + 1], port)) return Usage("--port needs a number from 1 on");
            options.app.port = port;
            ++i;
        } else if (strcasecmp(arg.c_str(), "-debug") == 0) {
            // Shows the debug label only when it is the whole command line (handled above).
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }
    if (hasWindowQuery) return WindowPossible() ? 0 : 1;
    if (options.app.device && options.app.port) return Usage("--device and --port exclude each other");

    // Counters, trace time stamps and the numbers of CSV and text sheets follow the user's locale.
    kestrel::SetUserNumberFormat(kestrel::NumberFormatFromEnvironment());

    if (demo) {
#ifdef KESTREL_HAVE_GUI
        if (!headless && kestrel::WindowAvailable()) return kestrel::RunDemoWindow(argc, argv);
#endif
        return kestrel::RunDemo(stdout, stderr);
    }
    if (headless) return kestrel::RunHeadless(options);
#ifdef KESTREL_HAVE_GUI
    if (kestrel::WindowAvailable()) return kestrel::RunWindow(argc, argv, options.app);
    std::fputs("kestrel: no display to open the window on; use --headless to run without one.\n", stderr);
    return 1;
#else
    std::fputs("kestrel: this build has no window; use --headless to run without one (see --help).\n", stderr);
    return 1;
#endif
}
