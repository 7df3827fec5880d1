#pragma once
// The user's folders that the program knows by number (the CSIDL values it always used):
// 26 application data -> $XDG_CONFIG_HOME (default $HOME/.config); 5 documents ->
// XDG_DOCUMENTS_DIR from the environment, else from $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Documents. Any other number, or no home folder at all, gives the empty text. Paths have
// no trailing separator. The folders need not exist.
#include <string>

namespace kestrel {

inline constexpr int kCsidlPersonal = 5;
inline constexpr int kCsidlAppData = 26;

[[nodiscard]] std::string GetSpecialFolder(int csidl);

}  // namespace kestrel
