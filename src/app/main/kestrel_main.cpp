// kestrel: the link server's entry point. Parses the command line and runs the headless server
// itself; the window (kestrel-gui) and the demo (kestrel-demo) are programs of their own that it
// hands over to, so that the server never loads the window libraries.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/device_report.h"
#include "app/headless.h"
#include "app/pack_command.h"
#include "app/programs.h"
#include "app/settings.h"
#include "app/version.h"
#include "platform/journal.h"
#include "platform/number_format.h"

namespace {

// Runs the program in place of this one; returns only when it could not be started.
int HandOver(const char* name, const std::vector<std::string>& args, const char* missing) {
    const auto path = kestrel::SiblingProgram(name);
    if (!path) {
        std::fprintf(stderr, "kestrel: %s\n", missing);
        return 1;
    }
    const kestrel::Status run = kestrel::ExecProgram(*path, args);
    std::fprintf(stderr, "kestrel: cannot run it: %s\n", run.error().description.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using kestrel::CommandLine;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (kestrel::IsFileCommand(args)) return kestrel::RunFileCommandMain(args);
    const auto parsed = kestrel::ParseCommandLine(args);
    if (!parsed) {
        kestrel::LogStream(stderr).line(kestrel::LogLevel::Error,
                                        kestrel::UsageError(parsed.error().description));
        return kestrel::kUsageExit;
    }
    const CommandLine& cl = *parsed;
    switch (cl.action) {
        case CommandLine::Action::Help:
            std::fputs(kestrel::HelpText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("kestrel %s (%s, build %d)\n", kestrel::kPackageVersion,
                        kestrel::kVersionCaption, kestrel::kBuildNumber);
            return 0;
        case CommandLine::Action::List: {
            kestrel::PortMap map;
            for (const auto& [port, path] : kestrel::PortsOfIniFile(kestrel::IniFilePath()))
                (void)map.setOverride(port, path);
            for (const std::string& line :
                 kestrel::DeviceReport(map, kestrel::DeviceReportRootsFromEnvironment()))
                std::printf("%s\n", line.c_str());
            return 0;
        }
        case CommandLine::Action::HasWindow:
            return kestrel::WindowAvailable() && kestrel::SiblingProgram(kestrel::kGuiProgram) ? 0
                                                                                               : 1;
        case CommandLine::Action::Run:
            break;
    }
    if (cl.demo) return HandOver(kestrel::kDemoProgram, args, "the demo program is not installed");

    if (cl.headless) {
        // The counters and time stamps in the user's number format; files and frames keep theirs.
        kestrel::SetUserNumberFormat(kestrel::NumberFormatFromEnvironment());
        return kestrel::RunHeadless(kestrel::RunOptions(cl));
    }
    if (!kestrel::WindowAvailable()) {
        std::fputs(kestrel::kNoDisplayText, stderr);
        return 1;
    }
    return HandOver(
        kestrel::kGuiProgram, args,
        "this installation has no window; use --headless to run without one (see --help).");
}
