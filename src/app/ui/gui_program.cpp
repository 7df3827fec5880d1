// kestrel-gui: the window. kestrel hands over to it when a window is wanted; it takes the same
// command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/programs.h"
#include "app/ui/gui_main.h"
#include "platform/number_format.h"

int main(int argc, char** argv) {
    using kestrel::CommandLine;
    const auto parsed = kestrel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fputs(kestrel::UsageError(parsed.error().description).c_str(), stderr);
        return kestrel::kUsageExit;
    }
    const CommandLine& cl = *parsed;
    if (cl.action == CommandLine::Action::HasWindow) return kestrel::WindowAvailable() ? 0 : 1;
    if (!kestrel::WindowAvailable()) {
        std::fputs(kestrel::kNoDisplayText, stderr);
        return 1;
    }
    kestrel::SetUserNumberFormat(kestrel::NumberFormatFromEnvironment());
    kestrel::WindowRunHooks hooks;
    if (cl.trace) {
        hooks.traceLines = [](const std::string& line) {
            std::fprintf(stderr, "trace: %s\n", line.c_str());
            std::fflush(stderr);
        };
    }
    return kestrel::RunWindow(argc, argv, kestrel::RunOptions(cl).app, hooks);
}
