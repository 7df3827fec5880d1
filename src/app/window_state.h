#pragma once
// Window states: the program's state machine (the main window's `state`), held by the server.

namespace kestrel {

enum WindowState : int {
    kStateNoChange = -1,
    kStateInitial = 0,
    kStateNoPort = 1,
    kStateShutdownAccepted = 2,
    kStateOnExit = 3,
    kStateOffline = 4,
    kStateWaitLink = 5,
    kStateConnect = 6,
    kStateFileAccess = 7,
    kStateUpload = 8,
    kStateDownld = 9,
    kStateSendDir = 10,
    kStateSendMenu = 11,
    kStateSendCode = 12,
    kStateCommError = 13,
    kStateLinkError = 14,
};

}  // namespace kestrel
