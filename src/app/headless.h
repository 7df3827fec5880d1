#pragma once
// The program without a window: the server starts at once and runs until SHUTDOWN, EXIT, a
// failed port or a signal ends it. When the device goes away while the server runs, it waits for
// it to come back (unless once is set: then a lost port ends the run too).
#include <cstdio>

#include "app/application.h"

namespace kestrel {

// Exit statuses of the headless program.
enum HeadlessExit : int {
    kExitOk = 0,  // SHUTDOWN or EXIT accepted, or SIGINT/SIGTERM
    kExitStartupFailed = 1,
    kExitPortFailed = 2,  // the port cannot be opened, no free port, or the port failed
};

struct HeadlessOptions {
    AppOptions app;
    bool trace = false;  // protocol trace lines to standard error
    bool once = false;   // a lost device ends the run instead of being waited for
};

int RunHeadless(const HeadlessOptions& options, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace kestrel
