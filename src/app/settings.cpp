#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/default_ini.h"
#include "config/ini_text.h"
#include "platform/user_folders.h"

namespace kestrel {

namespace {

constexpr std::uintmax_t kMinIniSize = 100;
constexpr int kDefaultServiceTimeout = 10;
constexpr int kMaxServiceTimeout = 3600;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "COM12" (any case, blanks around) -> 12; 0 when the key is no port name.
int PortNumber(std::string_view key) {
    key = IniTrim(key);
    if (key.size() < 4 || !IniNamesEqual(key.substr(0, 3), "COM")) return 0;
    int n = 0;
    for (char c : key.substr(3)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        if (n > 32767) return 0;
    }
    return n;
}

void ReadPorts(clsIniFile& ini, std::map<int, std::string>& ports) {
    ports.clear();
    ini.setSectionName("Ports");
    std::array<std::vector<std::string>, 2> table;
    int16_t n = ini.GetSectEntriesEx(table);
    for (int i = 0; i < n; ++i) {
        int port = PortNumber(table[0][static_cast<std::size_t>(i)]);
        std::string path(IniTrim(table[1][static_cast<std::size_t>(i)]));
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
            path = path.substr(1, path.size() - 2);
        }
        if (port < 1 || path.empty()) continue;
        ports.try_emplace(port, path);  // the first entry of a number wins
    }
}

Result<std::string> KeepShortIni(const std::string& path) {
    // A hard link keeps the old file under its new name while the default text is renamed over
    // the old name; it never replaces an earlier backup.
    for (int n = 0; n < 1000; ++n) {
        const std::string backup = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
        if (::link(path.c_str(), backup.c_str()) == 0) return backup;
        if (errno != EEXIST) return ErrnoError(errno, "link", backup);
    }
    return ErrnoError(EEXIST, "link", path + ".bak.999");
}

}  // namespace

std::string IniFilePath() {
    std::string folder = GetSpecialFolder(kCsidlAppData);
    return folder.empty() ? std::string() : folder + "/Kestrel.ini";
}

std::string DefaultDownloadPath() {
    std::string docs = GetSpecialFolder(kCsidlPersonal);
    return docs.empty() ? std::string() : docs + "/Psion Files";
}

std::map<int, std::string> PortsOfIniFile(const std::string& path) {
    std::map<int, std::string> ports;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ports;
    clsIniFile ini;
    ini.setIniFile(path);
    ReadPorts(ini, ports);
    return ports;
}

Status load_INIfile(clsIniFile& ini, MessageBoxes* boxes) {
    std::string folder = GetSpecialFolder(kCsidlAppData);
    if (folder.empty())
        return ErrnoError(ENOENT, "load_INIfile", "no application-data folder (HOME not set)");
    std::string path = folder + "/Kestrel.ini";
    struct stat st {};
    bool write = false;
    std::string backup;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return ErrnoError(errno, "stat", path);
        write = true;
    } else if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) < kMinIniSize) {
        // A short file is replaced, but it may be the user's own: it is kept beside.
        Result<std::string> kept = KeepShortIni(path);
        if (!kept) return kept.error();
        backup = *kept;
        write = true;
    }
    if (write) {
        if (!IsFolder(folder)) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return ErrnoError(ec.value(), "create_directories", folder);
            ::chmod(folder.c_str(), 0700);  // a new configuration folder is private
        }
        if (Status written = WriteDefaultIni(path); !written) return written;
        if (!backup.empty() && boxes) {
            boxes->WarningBox(
                "Kestrel.ini had fewer than 100 bytes and was replaced by the default "
                "file:\r\n   " +
                path + "\r\nThe old file is kept as:\r\n   " + backup);
        }
    }
    ini.setIniFile(path);
    return {};
}

Status get_Settings(clsIniFile& ini, SettingsRecord& s, MessageBoxes& boxes) {
    std::string fallback = DefaultDownloadPath();

    ini.setSectionName("Settings");
    std::string path = ini.GetString("DownloadPath", "");
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    path = std::string(IniTrim(path));
    if (!path.empty()) {
        if (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
        if (!IsFolder(path)) {
            boxes.WarningBox("The downloadpath specified in Kestrel.INI does not exist:\r\n   " +
                             path + "\r\nKestrel is using 'My Files\\Psion Files' instead!\r\n   " +
                             fallback);
            path = fallback;
        }
    } else {
        path = fallback;
    }
    if (path.empty())
        return ErrnoError(ENOENT, "get_Settings", "no documents folder (HOME not set)");
    if (!IsFolder(path)) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec || !IsFolder(path)) {
            return ErrnoError(ec ? ec.value() : ENOTDIR, "create_directory",
                              "download folder " + path);
        }
    }
    s.DownloadPath = path;

    s.DataFileType = ini.GetInt("DataFileType", 0);
    if (s.DataFileType < 0 || s.DataFileType > 3) s.DataFileType = 0;
    s.AutoStart = ini.GetBool("AutoStart", false);
    s.AutoSave = ini.GetBool("AutoSave", true);
    s.AutoHide = ini.GetBool("AutoHide", false);
    s.AutoPopup = ini.GetBool("AutoPopup", false);
    s.DontTestModem = ini.GetBool("DontTestModem", false);
    s.AllowOutsidePaths = ini.GetBool("AllowOutsidePaths", false);

    ini.setSectionName("OnExit");
    s.OnExitRestoreWin = ini.GetBool("RestoreWin", true);
    s.OnExitHideWin = ini.GetBool("HideWin", false);
    s.OnExitAskUser = ini.GetBool("AskUser", false);
    s.OnExitStopServer = ini.GetBool("StopServer", true);
    s.AllowShutdown = ini.GetBool("AllowShutdown", true);

    ini.setSectionName("Linux");
    s.KeepVersions = ini.GetInt("KeepVersions", kDefaultKeepVersions);
    if (s.KeepVersions < 0) s.KeepVersions = kDefaultKeepVersions;
    s.KeepVersions = std::min(s.KeepVersions, kMostKeptVersions);
    s.ReadableCopies = ini.GetBool("ReadableCopies", false);
    s.Wait = ini.GetBool("Wait", false);
    s.ServiceTimeout = ini.GetInt("ServiceTimeout", kDefaultServiceTimeout);
    if (s.ServiceTimeout < 1 || s.ServiceTimeout > kMaxServiceTimeout)
        s.ServiceTimeout = kDefaultServiceTimeout;

    ReadPorts(ini, s.Ports);
    return {};
}

Status SaveSettings(const SettingsRecord& s, int16_t port, const std::string& portSettings,
                    bool savePort, MessageBoxes* boxes) {
    clsIniFile ini;
    if (Status loaded = load_INIfile(ini, boxes); !loaded) return loaded;
    ini.setSectionName("Settings");
    int16_t dataFileType =
        static_cast<int16_t>(s.DataFileType >= 0 && s.DataFileType <= 3 ? s.DataFileType : 0);
    if (Status w = ini.PutInt("DataFileType", dataFileType); !w) return w;
    if (Status w = ini.PutBool("AutoStart", s.AutoStart); !w) return w;
    if (s.AutoSave && savePort) {
        if (Status w = ini.PutInt("Port", port); !w) return w;
        int baud = 0;
        std::size_t i = 0;
        for (; i < portSettings.size() && portSettings[i] >= '0' && portSettings[i] <= '9'; ++i) {
            baud = std::min(baud * 10 + (portSettings[i] - '0'), 32767);
        }
        // Settings without a leading number leave the stored rate alone.
        if (i > 0) {
            if (Status w = ini.PutInt("Baud", static_cast<int16_t>(baud)); !w) return w;
        }
    }
    return {};
}

Status SavePortEntry(int port, const std::string& path) {
    clsIniFile ini;
    if (Status loaded = load_INIfile(ini); !loaded) return loaded;
    ini.setSectionName("Ports");
    return ini.PutString("COM" + std::to_string(port), path);
}

}  // namespace kestrel
