#pragma once
// The program without a window: the server starts at once and runs until SHUTDOWN, EXIT, a lost
// port or a signal ends it.
#include <cstdio>

#include "app/application.h"

namespace kestrel {

// Exit statuses of the headless program.
enum HeadlessExit : int {
    kExitOk = 0,           // SHUTDOWN or EXIT accepted, or SIGINT/SIGTERM
    kExitStartupFailed = 1,
    kExitPortFailed = 2,   // the port cannot be opened, no free port, or the port was lost
};

struct HeadlessOptions {
    AppOptions app;
    bool trace = false;  // protocol trace lines to standard error
};

int RunHeadless(const HeadlessOptions& options, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace kestrel
