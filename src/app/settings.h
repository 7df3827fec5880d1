#pragma once
// The settings record and its life: where Kestrel.ini lies (and when the default file is written
// there), reading the record and the download folder at start-up, and writing back what the
// program keeps when it ends. Errors come back as records {errno, description}.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/file_io.h"
#include "config/ini_file.h"
#include "platform/message_box.h"
#include "server/settings_record.h"

namespace kestrel {

inline constexpr int32_t kDefaultKeepVersions = 3;
// More backups than this are not kept, whatever the INI file says.
inline constexpr int32_t kMostKeptVersions = 99;

// The INI file: the application-data folder + "/Kestrel.ini"; empty when there is no such folder.
[[nodiscard]] std::string IniFilePath();
// The default download folder: the documents folder + "/Psion Files".
[[nodiscard]] std::string DefaultDownloadPath();

// Writes the default INI file when none exists or the existing one has fewer than 100 bytes
// (creating the configuration folder when missing), then binds ini to it. A short file is kept as
// Kestrel.ini.bak (Kestrel.ini.bak.1 and so on when that exists) and boxes, when given, shows a
// warning naming both; when it cannot be kept, nothing is replaced and the error comes back.
[[nodiscard]] Status load_INIfile(clsIniFile& ini, MessageBoxes* boxes = nullptr);
// The [Ports] entries of the INI file at path, read without writing anything (none when the file
// is missing).
[[nodiscard]] std::map<int, std::string> PortsOfIniFile(const std::string& path);

// Reads the record from [Settings], [OnExit], [Linux] and [Ports] and resolves DownloadPath: a
// configured folder that does not exist (or is a file) is reported in a "Kestrel Warning" box and
// replaced by the default folder, which is created when missing. Fails only when no download folder
// can be had at all.
[[nodiscard]] Status get_Settings(clsIniFile& ini, SettingsRecord& settings, MessageBoxes& boxes);

// Writes back DataFileType and AutoStart, and with AutoSave (unless savePort is false: no port
// was found, or it was given for this run only) the port number and the baud rate at the start
// of portSettings ("9600,N,8,1"). The INI file is recreated first when it vanished or shrank (a
// shrunk one kept, with the warning in boxes).
[[nodiscard]] Status SaveSettings(const SettingsRecord& settings, int16_t port,
                                  const std::string& portSettings, bool savePort,
                                  MessageBoxes* boxes = nullptr);

// Writes [Ports] COMn=path into the INI file at once, replacing the number's entry (the setup
// dialog does this when a device is chosen by its stable name). The INI file is recreated first
// when it vanished or shrank.
[[nodiscard]] Status SavePortEntry(int port, const std::string& path);

}  // namespace kestrel
