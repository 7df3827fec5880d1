#pragma once
// The program's way into the window: the QApplication, the Qt event loop, the main window's
// widgets, the setup dialog, the debug window and the folder picker around one Application.
#include <functional>
#include <string>

#include "app/application.h"

namespace kestrel {

// Hooks of a window run, for the demo and for tests.
struct WindowRunHooks {
    // After the Application exists and before its start-up (a demo maps its port here).
    std::function<void(Application&)> beforeMain;
    // After the window is shown, before the event loop runs.
    std::function<void(Application&)> afterShow;
    // Every protocol trace line (--trace); the trace then runs from the start, whether the debug
    // window is open or not.
    std::function<void(const std::string&)> traceLines;
};

// Opens the window and runs the program until it closes; returns the exit status (1 when the
// start-up failed, after its report was shown).
int RunWindow(int argc, char** argv, const AppOptions& options);
int RunWindow(int argc, char** argv, const AppOptions& options, const WindowRunHooks& hooks);

}  // namespace kestrel
