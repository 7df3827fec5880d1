// kestrel: the link server's entry point. Parses the command line and runs the window, the
// headless server or the demo.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/demo.h"
#include "app/headless.h"
#include "app/version.h"
#include "platform/number_format.h"
#ifdef KESTREL_HAVE_GUI
#include "app/ui/gui_main.h"
#endif

namespace {

bool WindowPossible() {
#ifdef KESTREL_HAVE_GUI
    return kestrel::WindowAvailable();
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using kestrel::CommandLine;
    const auto parsed = kestrel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fputs(kestrel::UsageError(parsed.error().description).c_str(), stderr);
        return kestrel::kUsageExit;
    }
    const CommandLine& cl = *parsed;
    switch (cl.action) {
        case CommandLine::Action::Help:
            std::fputs(kestrel::HelpText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("kestrel %s (build %d)\n", kestrel::kVersionCaption, kestrel::kBuildNumber);
            return 0;
        case CommandLine::Action::HasWindow:
            return WindowPossible() ? 0 : 1;
        case CommandLine::Action::Run:
            break;
    }

    kestrel::HeadlessOptions options;
    options.app.debug = cl.debug;
    options.app.device = cl.device;
    options.app.port = cl.port;
    options.app.baud = cl.baud;
    options.trace = cl.trace;
    options.once = cl.once;
    // The counters and time stamps in the user's number format; files and frames keep theirs.
    kestrel::SetUserNumberFormat(kestrel::NumberFormatFromEnvironment());

    if (cl.demo) {
#ifdef KESTREL_HAVE_GUI
        if (!cl.headless && kestrel::WindowAvailable()) return kestrel::RunDemoWindow(argc, argv);
#endif
        return kestrel::RunDemo(stdout, stderr);
    }
    if (cl.headless) return kestrel::RunHeadless(options);
#ifdef KESTREL_HAVE_GUI
    if (kestrel::WindowAvailable()) {
        kestrel::WindowRunHooks hooks;
        if (cl.trace) {
            hooks.traceLines = [](const std::string& line) {
                std::fprintf(stderr, "trace: %s\n", line.c_str());
                std::fflush(stderr);
            };
        }
        return kestrel::RunWindow(argc, argv, options.app, hooks);
    }
    std::fputs("kestrel: no display to open the window on; use --headless to run without one.\n",
               stderr);
    return 1;
#else
    std::fputs(
        "kestrel: this build has no window; use --headless to run without one (see --help).\n",
        stderr);
    return 1;
#endif
}
