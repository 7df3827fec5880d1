#include "app/texts.h"

namespace kestrel {

namespace {

struct DisplayKey {
    const char* key;
    int index;
};

// Read in this order; states 2, 12 and 13 have no key.
constexpr DisplayKey kDisplayKeys[] = {
    {"Welcome", 0},    {"Offline", 4}, {"WaitLink", 5}, {"Connect", 6},
    {"FileAccess", 7}, {"Upload", 8},  {"Downld", 9},   {"SendDir", 10},
    {"SendMenu", 11},  {"Error", 14},  {"NoPort", 1},   {"OnExit", 3},
};

constexpr const char* kStatKeys[] = {"Files", "Bytes", "Received", "Sent"};

}  // namespace

DisplayPair MakeDisplayPair(const std::string& line1, const std::string& line2) {
    return {line1, line2};
}

std::string Unquote(std::string& text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

void LoadDefaultTexts(Texts& t) {
    t.DisplayStrings = {};
    t.DisplayStrings[0] = MakeDisplayPair(
        "Please set PROTOCOL to PSION in organiser menu COMMS-SETUP...  ", "and click Start!");
    t.DisplayStrings[1] =
        MakeDisplayPair("No port selected", "The server could not find a free serial port!");
    t.DisplayStrings[3] = MakeDisplayPair("Server was stopped by Organiser!", "Click Start!");
    t.DisplayStrings[4] = MakeDisplayPair("Server Offline", "Click Start!");
    t.DisplayStrings[5] = MakeDisplayPair("Waiting for link", " ");
    t.DisplayStrings[6] = MakeDisplayPair("", "Connecting...");
    t.DisplayStrings[7] = MakeDisplayPair("Accessing file", "");
    t.DisplayStrings[8] = MakeDisplayPair(" Uploading file", "");
    t.DisplayStrings[9] = MakeDisplayPair("Downloading file", "");
    t.DisplayStrings[10] = MakeDisplayPair("Sending", "directory");
    t.DisplayStrings[11] = MakeDisplayPair("Sending", "menu");
    t.DisplayStrings[12] = MakeDisplayPair("Sending code", "");
    t.DisplayStrings[14] = MakeDisplayPair("", "Waiting for link");

    t.PortTexts = {"",
                   "",
                   "is used by a modem!",
                   "is used by a device!",
                   "is in use by another application!",
                   "is not accessible!",
                   "open error!"};

    t.StatLabels = {"Files", "Bytes", "Received", "Sent"};
    t.WarningCaption = "Error";
    t.FolderCaption = "Select folder";
    t.DownloadPathPrompt = "Select the folder for up/downloading files:";
    t.ErrorMessages = {"File not found",
                       "Invalid file",
                       "Invalid boot file",
                       "Too many send errors",
                       "Transaction in progress! Do you really want to stop the server?",
                       "Lost contact to Organiser!",
                       ""};
    t.OnExitAskText = "EXIT requested by Organiser, stop server?";
    t.OnShutdownAskText = "SHUTDOWN requested by Organiser, terminate Kestrel?";
    t.DLPathNotFound1 = "The downloadpath specified in Kestrel.INI does not exist:";
    t.DLPathNotFound2 = "Kestrel is using 'My Files\\Psion Files' instead!";
}

DisplayPair ParseDisplayValue(std::string value) {
    DisplayPair pair;
    if (value.empty()) return pair;
    // Positions below are 0-based; npos stands for "none".
    std::size_t q = value.size() > 1 ? value.find('"', 1) : std::string::npos;
    if (q != std::string::npos) {
        std::string first = value.substr(0, q);
        pair.line1 = Unquote(first);
    } else {
        pair.line1 = Unquote(value);  // also strips the quotes from value
    }
    std::size_t c = value.find(',', q == std::string::npos ? 0 : q + 1);
    if (c == std::string::npos) return pair;
    std::size_t q1 = value.find('"', c + 1);
    if (q1 == std::string::npos) return pair;
    std::size_t q2 = value.find('"', q1 + 1);
    if (q2 == std::string::npos) return pair;
    pair.line2 = value.substr(q1 + 1, q2 - q1 - 1);
    return pair;
}

IniDictionary ReadSectionDictionary(clsIniFile& ini, const std::string& section) {
    IniDictionary d;
    ini.setSectionName(section);
    (void)ini.GetSectEntriesDict(d);
    return d;
}

void get_Messages(clsIniFile& ini, Texts& t) {
    LoadDefaultTexts(t);

    IniDictionary d = ReadSectionDictionary(ini, "DisplayStrings");
    for (const auto& k : kDisplayKeys) {
        if (auto it = d.find(k.key); it != d.end()) {
            t.DisplayStrings[static_cast<std::size_t>(k.index)] = ParseDisplayValue(it->second);
        }
    }

    d = ReadSectionDictionary(ini, "InfoStrings");
    for (std::size_t i = 0; i < std::size(kStatKeys); ++i) {
        if (auto it = d.find(kStatKeys[i]); it != d.end()) t.StatLabels[i] = Unquote(it->second);
    }
    if (auto it = d.find("Error"); it != d.end()) {
        t.WarningCaption = Unquote(it->second);
    } else {
        (void)ini.PutString("Error", "\"Error\"");
    }

    ini.setSectionName("Dialogs");
    t.FolderCaption = ini.GetString("FolderCaption", t.FolderCaption);
    t.DownloadPathPrompt = ini.GetString("DownloadPath", t.DownloadPathPrompt);

    ini.setSectionName("ErrorMessages");
    t.ErrorMessages[1] = ini.GetString("BadBlockFile", "Invalid file");
    t.ErrorMessages[2] = ini.GetString("BadBootFile", "Invalid boot file");
    t.ErrorMessages[0] = ini.GetString("FileNotFound", "File not found");
    t.ErrorMessages[3] = ini.GetString("TooManyErrors", "Too many send errors");
    t.ErrorMessages[4] = ini.GetString(
        "UserInterrupt", "Transaction in progress! Do you really want to stop the server?");
    t.ErrorMessages[5] = ini.GetString("LineDown", "Lost contact to Organiser!");
    t.DLPathNotFound1 = "The downloadpath specified in Kestrel.INI does not exist:";
    t.DLPathNotFound2 = "Kestrel is using 'My Files\\Psion Files' instead!";
    t.OnExitAskText = ini.GetString("OnExitAskText", "EXIT requested by Organiser, stop server?");
    t.OnShutdownAskText =
        ini.GetString("OnShutdownAskText", "SHUTDOWN requested by Organiser, terminate Kestrel?");
}

}  // namespace kestrel
