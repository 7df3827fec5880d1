#pragma once
// The programs behind the one kestrel command. kestrel itself is the server without any window
// library (headless, and what starts the others); kestrel-gui is the window, kestrel-demo the demo
// against a simulated Organiser. They lie next to kestrel (the build folder), or in
// libexec/kestrel beside the bin folder it was installed to (and kestrel in the bin folder beside
// their libexec folder).
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestrel {

inline constexpr const char* kGuiProgram = "kestrel-gui";
inline constexpr const char* kDemoProgram = "kestrel-demo";

// True when a window can be shown: a display to connect to, or a Qt platform chosen by the
// user (QT_QPA_PLATFORM, e.g. offscreen).
[[nodiscard]] bool WindowAvailable();
// What a window program says where WindowAvailable is false.
inline constexpr const char* kNoDisplayText =
    "kestrel: no display to open the window on; use --headless to run without one.\n";

// The path of one of the programs, found beside this one; nullopt when it is not there.
[[nodiscard]] std::optional<std::string> SiblingProgram(const std::string& name);

// Replaces this process with the program, given args (without the program's name). Returns
// only when it could not be run, with the error.
[[nodiscard]] Status ExecProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace kestrel
