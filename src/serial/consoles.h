#pragma once
// The terminals the system uses as its console: the devices /proc/consoles lists (the kernel
// writes its messages there, and a login often waits on them; /dev/ttyS0 on many machines). The
// port search and the setup dialog's probe keep away from them, so that no "AT" and no frame
// ever lands on a console.
#include <string>

namespace kestrel {

inline constexpr const char* kProcConsoles = "/proc/consoles";

// True when path, after following symbolic links, is a console: a character device whose number
// the list in consolesFile names, or a path that is "/dev/" + a listed name, or /dev/console
// itself. An unreadable or damaged list names no console (only /dev/console counts then).
[[nodiscard]] bool IsSystemConsole(const std::string& path,
                                   const std::string& consolesFile = kProcConsoles);

}  // namespace kestrel
