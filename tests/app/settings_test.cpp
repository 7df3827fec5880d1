#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/default_ini.h"
#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// A user with a home, a configuration folder and a documents folder inside a temporary folder.
class SettingsTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string home = dir.file("home");
    std::string config = home + "/.config";
    std::string docs = home + "/Docs";
    std::string iniPath = config + "/Kestrel.ini";
    std::string defaultFolder = docs + "/Psion Files";
    test::ScopedEnv homeEnv{"HOME", home};
    test::ScopedEnv configEnv{"XDG_CONFIG_HOME", config};
    test::ScopedEnv docsEnv{"XDG_DOCUMENTS_DIR", docs};
    test::RecordingBoxes boxes;

    void SetUp() override {
        fs::create_directories(config);
        fs::create_directories(docs);
    }
    // Loads the INI file and reads the settings from it.
    SettingsRecord Read(const std::string* content = nullptr) {
        if (content) WriteFile(iniPath, *content);
        clsIniFile ini(&boxes);
        EXPECT_TRUE(load_INIfile(ini, &boxes).ok());
        SettingsRecord s;
        Status err = get_Settings(ini, s, boxes);
        EXPECT_TRUE(err.ok()) << (err ? "" : err.error().description);
        return s;
    }
    SettingsRecord ReadText(const std::string& content) { return Read(&content); }
    // A file of at least 100 bytes with the given [Settings] lines.
    std::string Padded(const std::string& settings) {
        return ";" + std::string(120, '*') + "\r\n[Settings]\r\n" + settings;
    }
};

TEST_F(SettingsTest, MissingFileGetsTheDefaultFileAndDefaults) {
    fs::remove_all(config);  // even the configuration folder is created
    SettingsRecord s = Read();
    EXPECT_EQ(ReadFile(iniPath), DefaultIniText());
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
    SettingsRecord d;
    EXPECT_EQ(s.DataFileType, 0);
    EXPECT_EQ(s.AutoSave, d.AutoSave);
    EXPECT_FALSE(s.AutoStart);
    EXPECT_FALSE(s.AutoHide);
    EXPECT_FALSE(s.AutoPopup);
    EXPECT_FALSE(s.DontTestModem);
    EXPECT_TRUE(s.OnExitRestoreWin);
    EXPECT_FALSE(s.OnExitHideWin);
    EXPECT_FALSE(s.OnExitAskUser);
    EXPECT_TRUE(s.OnExitStopServer);
    EXPECT_TRUE(s.AllowShutdown);
    EXPECT_FALSE(s.AllowOutsidePaths);
    EXPECT_FALSE(s.ReadableCopies);
    EXPECT_EQ(s.ServiceTimeout, 10);
    EXPECT_TRUE(s.Ports.empty());
    EXPECT_EQ(s.DownloadPath, defaultFolder);
    EXPECT_TRUE(fs::is_directory(defaultFolder));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsTest, FilesBelow100BytesAreReplacedOthersKept) {
    std::string small = "[Settings]\r\nPort=3\r\n";
    small += std::string(99 - small.size(), ';');
    ASSERT_EQ(small.size(), 99u);
    ReadText(small);
    EXPECT_EQ(ReadFile(iniPath), DefaultIniText());
    EXPECT_EQ(ReadFile(iniPath + ".bak"), small);

    std::string enough = small + ";";
    SettingsRecord s = ReadText(enough + "\r\nDataFileType=2\r\n");
    EXPECT_EQ(ReadFile(iniPath), enough + "\r\nDataFileType=2\r\n");
    EXPECT_EQ(s.DataFileType, 2);
    EXPECT_TRUE(s.OnExitStopServer);  // no [OnExit]: defaults
}

// A short file written by hand is the user's: each replacement keeps it under a new number, and a
// warning names the file and its copy.
TEST_F(SettingsTest, AShortFileIsKeptBesideTheDefaultAndTheWarningNamesBoth) {
    const std::string mine[] = {"Port=33\r\n[Ports]\r\nCOM33=/dev/ttyUSB0\r\n", "Baud=2400\r\n",
                                "AutoStart=True\r\n"};
    const std::string backups[] = {iniPath + ".bak", iniPath + ".bak.1", iniPath + ".bak.2"};
    for (int i = 0; i < 3; ++i) {
        boxes.shown.clear();
        ReadText(mine[i]);
        EXPECT_EQ(ReadFile(iniPath), DefaultIniText());
        for (int j = 0; j <= i; ++j) EXPECT_EQ(ReadFile(backups[j]), mine[j]) << j;
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Kestrel Warning");
        EXPECT_EQ(
            boxes.shown[0].text,
            "Kestrel.ini had fewer than 100 bytes and was replaced by the default file:\r\n   " +
                iniPath + "\r\nThe old file is kept as:\r\n   " + backups[i]);
    }
}

TEST_F(SettingsTest, StrangeValuesGiveDefaults) {
    struct Case {
        std::string line;
        int dataFileType;
        bool autoStart;
    };
    const Case cases[] = {
        {"DataFileType=7\r\nAutoStart=yes", 0, true},
        {"DataFileType=-1\r\nAutoStart=abc", 0, false},
        {"DataFileType=abc\r\nAutoStart=", 0, false},
        {"DataFileType=3\r\nAutoStart= ON ", 3, true},
        {"DataFileType = 2\r\nAutoStart=-1", 2, true},
        {"DataFileType=960\r\nAutoStart=0", 0, false},
        {"DataFileType=99999999999\r\nAutoStart=" + std::string(300, 'x'), 0, false},
        {"DataFileType=1x\r\nAutoStart=\"True\"", 1, true},
    };
    for (const auto& c : cases) {
        SettingsRecord s = ReadText(Padded(c.line + "\r\n"));
        EXPECT_EQ(s.DataFileType, c.dataFileType) << c.line;
        EXPECT_EQ(s.AutoStart, c.autoStart) << c.line;
    }
}

TEST_F(SettingsTest, DownloadPathRules) {
    std::string existing = dir.file("dl");
    fs::create_directories(existing);
    WriteFile(dir.file("plainfile"), "x");
    struct Case {
        std::string value;
        std::string expected;
        std::string warnedPath;  // empty: no warning
    };
    const Case cases[] = {
        {existing, existing, ""},
        {existing + "/", existing, ""},
        {existing + "\\", existing, ""},
        {"\"" + existing + "\"", existing, ""},
        {"\"  " + existing + "  \"", existing, ""},
        {"\"" + existing + "/\"", existing, ""},
        {"", defaultFolder, ""},
        {"\"\"", defaultFolder, ""},
        {dir.file("missing") + "\\", defaultFolder, dir.file("missing")},
        {dir.file("plainfile"), defaultFolder, dir.file("plainfile")},
        {std::string(300, 'p'), defaultFolder, std::string(254, 'p')},
        {"C:\\My Files\\Psion", defaultFolder, "C:\\My Files\\Psion"},
        {"/", "/", ""},
    };
    for (const auto& c : cases) {
        boxes.shown.clear();
        SettingsRecord s = ReadText(Padded("DownloadPath=" + c.value + "\r\n"));
        EXPECT_EQ(s.DownloadPath, c.expected) << c.value;
        if (c.warnedPath.empty()) {
            EXPECT_TRUE(boxes.shown.empty()) << c.value;
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u) << c.value;
            EXPECT_EQ(boxes.shown[0].title, "Kestrel Warning");
            EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Exclamation);
            EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
            EXPECT_EQ(
                boxes.shown[0].text,
                "The downloadpath specified in Kestrel.INI does not exist:\r\n   " + c.warnedPath +
                    "\r\nKestrel is using 'My Files\\Psion Files' instead!\r\n   " + defaultFolder);
        }
    }
    EXPECT_TRUE(fs::is_regular_file(dir.file("plainfile")));
}

TEST_F(SettingsTest, DefaultFolderThatCannotBeMadeIsAnError) {
    fs::remove_all(docs);
    WriteFile(docs, "a file where the documents folder should be");
    WriteFile(iniPath, DefaultIniText());
    clsIniFile ini(&boxes);
    ASSERT_TRUE(load_INIfile(ini).ok());
    SettingsRecord s;
    Status err = get_Settings(ini, s, boxes);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.error().description.find("Psion Files"), std::string::npos);

    // A missing documents folder is created with its "Psion Files".
    fs::remove(docs);
    EXPECT_TRUE(get_Settings(ini, s, boxes).ok());
    EXPECT_TRUE(fs::is_directory(defaultFolder));
}

TEST_F(SettingsTest, OnExitAndLinuxAdditions) {
    SettingsRecord s = ReadText(Padded(
        "AllowOutsidePaths=True\r\nAutoHide=on\r\nAutoPopup="
        "1\r\nDontTestModem=Y\r\n"
        "AutoSave=no\r\n[OnExit]\r\nRestoreWin=False\r\nHideWin=True\r\nAskUser=yes\r\n"
        "StopServer=off\r\nAllowShutdown=F\r\n"
        "[Ports]\r\nCOM3=/dev/ttyUSB0\r\ncom70 = \"/dev/serial/by-id/x\"\r\nCOM3=/dev/second\r\n"
        "Com04=/dev/ttyACM0\r\nCOM=x\r\nCOM0=/dev/zero\r\nCOMx=/dev/y\r\nCOM99999=/dev/z\r\n"
        "COM5=\r\nLPT1=/dev/lp0\r\n"));
    EXPECT_TRUE(s.AllowOutsidePaths);
    EXPECT_TRUE(s.AutoHide);
    EXPECT_TRUE(s.AutoPopup);
    EXPECT_TRUE(s.DontTestModem);
    EXPECT_FALSE(s.AutoSave);
    EXPECT_FALSE(s.OnExitRestoreWin);
    EXPECT_TRUE(s.OnExitHideWin);
    EXPECT_TRUE(s.OnExitAskUser);
    EXPECT_FALSE(s.OnExitStopServer);
    EXPECT_FALSE(s.AllowShutdown);
    EXPECT_EQ(s.Ports, (std::map<int, std::string>{
                           {3, "/dev/ttyUSB0"}, {4, "/dev/ttyACM0"}, {70, "/dev/serial/by-id/x"}}));
}

TEST_F(SettingsTest, KeepVersionsFromTheLinuxSection) {
    const struct {
        const char* linux;
        int expected;
    } cases[] = {
        {"", 3},
        {"[Linux]\r\nKeepVersions=5\r\n", 5},
        {"[Linux]\r\nKeepVersions=0\r\n", 0},
        {"[Linux]\r\nKeepVersions=-2\r\n", 3},  // nonsense: the default
        {"[Linux]\r\nKeepVersions=500\r\n", 99},
        {"KeepVersions=7\r\n", 3},  // a key of [Linux], not of [Settings]
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadText(Padded("DataFileType=1\r\n") + c.linux).KeepVersions, c.expected)
            << c.linux;
    }
}

TEST_F(SettingsTest, ReadableCopiesFromTheLinuxSection) {
    const struct {
        const char* linux;
        bool expected;
    } cases[] = {
        {"", false},
        {"[Linux]\r\nReadableCopies=True\r\n", true},
        {"[Linux]\r\nReadableCopies=no\r\n", false},
        {"ReadableCopies=True\r\n", false},  // a key of [Linux], not of [Settings]
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadText(Padded("DataFileType=1\r\n") + c.linux).ReadableCopies, c.expected)
            << c.linux;
    }
}

TEST_F(SettingsTest, WaitFromTheLinuxSection) {
    const struct {
        const char* linux;
        bool expected;
    } cases[] = {
        {"", false},
        {"[Linux]\r\nWait=True\r\n", true},
        {"[Linux]\r\nWait=0\r\n", false},
        {"Wait=True\r\n", false},  // a key of [Linux], like the other Linux-only keys
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadText(Padded("DataFileType=1\r\n") + c.linux).Wait, c.expected) << c.linux;
    }
}

TEST_F(SettingsTest, ServiceTimeoutInSecondsWithinItsRange) {
    for (const auto& [text, seconds] : std::vector<std::pair<std::string, int> >{{"1", 1},
                                                                                 {"3600", 3600},
                                                                                 {"30", 30},
                                                                                 {"0", 10},
                                                                                 {"-5", 10},
                                                                                 {"3601", 10},
                                                                                 {"x", 10}}) {
        EXPECT_EQ(
            ReadText(Padded("DataFileType=1\r\n") + "[Linux]\r\nServiceTimeout=" + text + "\r\n")
                .ServiceTimeout,
            seconds)
            << text;
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find("\r\n" + from + "\r\n");
    if (at != std::string::npos) text.replace(at + 2, from.size(), to);
    return text;
}

TEST_F(SettingsTest, SaveSettingsWritesBackWhatIsKept) {
    struct Case {
        std::string name;
        bool autoSave;
        bool savePort;
        std::string portSettings;
        std::string port, baud;  // the lines expected
    };
    const Case cases[] = {
        {"AutoSave keeps port and baud", true, true, "2400,N,8,1", "Port=3", "Baud=2400"},
        {"AutoSave off keeps neither", false, true, "2400,N,8,1", "Port=0", "Baud=9600"},
        {"no port keeps neither", true, false, "2400,N,8,1", "Port=0", "Baud=9600"},
        {"settings without a number keep the baud", true, true, "N,8,1", "Port=3", "Baud=9600"},
    };
    for (const auto& c : cases) {
        WriteFile(iniPath, DefaultIniText());
        SettingsRecord s;
        s.DataFileType = 2;
        s.AutoStart = true;
        s.AutoSave = c.autoSave;
        s.AllowOutsidePaths = true;  // never written
        s.ReadableCopies = true;     // never written
        ASSERT_TRUE(SaveSettings(s, 3, c.portSettings, c.savePort).ok()) << c.name;
        std::string expected = DefaultIniText();
        expected = Replaced(expected, "DataFileType = 0", "DataFileType = 2");
        expected = Replaced(expected, "AutoStart=False", "AutoStart=True");
        expected = Replaced(expected, "Port=0", c.port);
        expected = Replaced(expected, "Baud=9600", c.baud);
        EXPECT_EQ(ReadFile(iniPath), expected) << c.name;
    }
}

TEST_F(SettingsTest, APortEntryIsWrittenAtOnceAndReadBack) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0";
    ASSERT_TRUE(SavePortEntry(33, "/dev/ttyUSB0").ok());  // the file is made first
    ASSERT_TRUE(SavePortEntry(33, byId).ok());            // the number's entry is replaced
    ASSERT_TRUE(SavePortEntry(5, "/dev/ttyS4").ok());
    const std::string text = ReadFile(iniPath);
    EXPECT_TRUE(text.starts_with(DefaultIniText())) << text;
    EXPECT_EQ(text.find("/dev/ttyUSB0\r\n"), std::string::npos);
    SettingsRecord s = Read();
    EXPECT_EQ(s.Ports, (std::map<int, std::string>{{5, "/dev/ttyS4"}, {33, byId}}));
}

TEST_F(SettingsTest, SaveSettingsRecreatesAVanishedFileAndFailsOnAReadOnlyOne) {
    SettingsRecord s;
    s.AutoStart = true;
    ASSERT_TRUE(SaveSettings(s, 7, "1200,N,8,1", true).ok());
    std::string text = ReadFile(iniPath);
    EXPECT_TRUE(text.starts_with(DefaultIniText().substr(0, 200)));
    EXPECT_NE(text.find("\r\nPort=7\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nBaud=1200\r\n"), std::string::npos);

    std::string user = ReadFile(iniPath);
    ::chmod(iniPath.c_str(), 0444);
    Status err = SaveSettings(s, 9, "9600,N,8,1", true);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().errnum, EACCES);
    EXPECT_EQ(ReadFile(iniPath), user);
}

TEST_F(SettingsTest, UnreadableIniFileIsAnErrorNotAReplacement) {
    fs::create_directories(iniPath);  // a folder where the file should be
    clsIniFile ini(&boxes);
    EXPECT_TRUE(load_INIfile(ini).ok());  // not a small file: left alone
    SettingsRecord s;
    EXPECT_TRUE(get_Settings(ini, s, boxes).ok());  // reads as empty: defaults
    EXPECT_EQ(s.DownloadPath, defaultFolder);
    EXPECT_FALSE(SaveSettings(s, 1, "9600,N,8,1", true).ok());
    EXPECT_TRUE(fs::is_directory(iniPath));
}

TEST_F(SettingsTest, RelativeConfigHomeIsIgnored) {
    test::ScopedEnv noConfig("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(IniFilePath(), home + "/.config/Kestrel.ini");
}

}  // namespace
}  // namespace kestrel
