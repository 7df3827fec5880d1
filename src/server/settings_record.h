#pragma once
// The settings record: what the user chose in Kestrel.ini, as the server and the presenters read
// it. Reading and writing it is the start-up's business (app/settings.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "services/service_program.h"

namespace kestrel {

struct SettingsRecord {
    int32_t DataFileType = 0;  // 0 ODB, 1 TXT, 2 CSV comma, 3 CSV semicolon
    bool AutoPort = false;     // set by the start-up port search, never stored
    bool AutoSave = true;
    bool AutoStart = false;
    bool AutoHide = false;
    bool AutoPopup = false;
    bool DontTestModem = false;
    bool OnExitRestoreWin = true;
    bool OnExitHideWin = false;
    bool OnExitAskUser = false;
    bool OnExitStopServer = true;
    bool AllowShutdown = true;
    // The folder files are received into and sent from; no trailing separator.
    std::string DownloadPath;
    // [Settings] AllowOutsidePaths: Organiser names may lead outside the download folder. Read
    // only; off unless the user writes it.
    bool AllowOutsidePaths = false;
    // [Linux] Wait: a device or bridge that is not there at start is waited for, as one that
    // was lost (for a service started before its adapter or bridge). Read only.
    bool Wait = false;
    // [Linux] KeepVersions: how many numbered backups ("Notes.odb.~1~") of a file the Organiser
    // replaces are kept beside it; 0 keeps none. Read only.
    int32_t KeepVersions = 3;
    // [Linux] ReadableCopies: a readable copy (text, iCalendar, CSV) is written beside each file
    // received. Read only; off unless the user writes it.
    bool ReadableCopies = false;
    // [Ports] COMn=PATH: device paths given to port numbers.
    std::map<int, std::string> Ports;
    // [Linux] ServiceTimeout: the seconds a service program may take for its reply (1-3600,
    // default 10).
    int ServiceTimeout = 10;
    // The user's own services: [Services], the services folder and --service (collected at
    // start-up, not by get_Settings).
    std::vector<ServiceProgram> Services;
};

}  // namespace kestrel
