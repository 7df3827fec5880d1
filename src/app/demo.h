#pragma once
// The demo: Kestrel against the simulated Organiser on a pseudo-terminal pair, in a scratch
// configuration and download folder (never the user's own), with a scripted session a newcomer
// can watch.
#include <cstdio>
#include <string>

namespace kestrel {

struct DemoFolder {
    std::string root;      // the scratch folder
    std::string config;    // its XDG_CONFIG_HOME
    std::string download;  // the download folder inside its documents folder
};

// Makes the scratch folder with a boot file for the session, and points this process's
// configuration and documents folders at it. Empty root on failure (err tells why).
DemoFolder PrepareDemoFolder(std::FILE* err);

// The Organiser's side of the session, on the master end of the pty: link, TIME, a data file to
// the PC and back, a listing, an OPL source and a block file both ways, a boot file, SHUTDOWN.
// Prints each step to out; returns the number of steps that did not go as expected.
int RunDemoScript(int masterFd, std::FILE* out);

// The whole demo in headless form; returns the program's exit status.
int RunDemo(std::FILE* out, std::FILE* err);

}  // namespace kestrel
