#pragma once
// The demo: the real program (kestrel, a child process) against the simulated Organiser on a
// pseudo-terminal pair, in a scratch configuration and download folder (never the user's own),
// with a scripted session a newcomer can watch.
#include <cstdio>
#include <string>

namespace kestrel {

struct DemoFolder {
    std::string root;      // the scratch folder
    std::string config;    // its XDG_CONFIG_HOME
    std::string state;     // its XDG_STATE_HOME: the transfer journal
    std::string download;  // the download folder inside its documents folder
};

// Makes the scratch folder with a boot file for the session, and points this process's (and so
// its children's) configuration, state and documents folders at it. Empty root on failure (err
// tells why).
DemoFolder PrepareDemoFolder(std::FILE* err);

// The Organiser's side of the session on organiserFd: link, TIME, a data file to the PC and
// back, a listing, an OPL source and a block file both ways, a boot file, and at the end
// SHUTDOWN (headless) or EXIT (the window stays, showing the session's counters). In the window
// it pauses between steps. Prints each step to out; returns the number of steps that did not go
// as expected.
int RunDemoScript(int organiserFd, std::FILE* out, bool window);

// The whole demo, headless or in the window; returns the exit status.
int RunDemo(bool window, std::FILE* out, std::FILE* err);

}  // namespace kestrel
