#pragma once
// Window states: the program's state machine (the main window's `state`), held by the server.
// The numbers index the display texts of each state.
#include <cstddef>

namespace kestrel {

enum class WindowState : int {
    Initial = 0,
    NoPort = 1,
    ShutdownAccepted = 2,
    OnExit = 3,
    Offline = 4,
    WaitLink = 5,
    Connect = 6,
    FileAccess = 7,
    Upload = 8,
    Downld = 9,
    SendDir = 10,
    SendMenu = 11,
    SendCode = 12,
    CommError = 13,
    LinkError = 14,
};

// The state's entry in the display texts.
constexpr std::size_t TextIndex(WindowState s) {
    return static_cast<std::size_t>(s);
}

// The server runs in every state above Offline.
constexpr bool Running(WindowState s) {
    return s > WindowState::Offline;
}

}  // namespace kestrel
