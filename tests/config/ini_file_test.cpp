#include "config/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::string_literals;
using test::ReadFile;
using test::WriteFile;

class IniFileTest : public ::testing::Test {
  protected:
    clsIniFile Open(const std::string& content, const std::string& section = "Settings") {
        WriteFile(path, content);
        clsIniFile ini(&boxes);
        ini.setIniFile(path);
        ini.setSectionName(section);
        return ini;
    }
    test::TempDir dir;
    std::string path = dir.file("Kestrel.ini");
    test::RecordingBoxes boxes;
};

TEST_F(IniFileTest, GetStringTrimsUnquotesAndCuts) {
    const std::string longValue(300, 'x');
    clsIniFile ini = Open(
        "[Settings]\r\n"
        "plain=  word  \r\n"
        "dq=\"word\"\r\n"
        "sq='word'\r\n"
        "mixed=\"word'\r\n"
        "inner=\" spaced \"\r\n"
        "comment=\"a\" ;note\r\n"
        "empty=\r\n"
        "long=" +
        longValue +
        "\r\n"
        "high=\x80\xe9\xff\r\n"
        "dup=first\r\n"
        "DUP=second\r\n");
    struct Case {
        std::string key, expected;
    };
    const Case cases[] = {
        {"plain", "word"},
        {"dq", "word"},
        {"SQ", "word"},
        {"mixed", "\"word'"},
        {"inner", " spaced "},
        {"comment", "\"a\" ;note"},
        {"empty", ""},
        {"long", longValue.substr(0, 254)},
        {"high", "\x80\xe9\xff"},
        {"dup", "first"},
        {"missing", "default"},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.GetString(c.key, "default"), c.expected) << c.key;
    ini.setSectionName("NoSuchSection");
    EXPECT_EQ(ini.GetString("plain", "default"), "default");
}

TEST_F(IniFileTest, GetIntReadsTheLeadingNumberAndSaturates) {
    clsIniFile ini = Open(
        "[Settings]\r\nDataFileType = 0\r\na=9600,N,8,1\r\nb=-1\r\nc=abc\r\nd=\r\ne=70000\r\n"
        "f=-99999999999999999999\r\ng=\"12\"\r\nh=+7\r\n");
    struct Case {
        std::string key;
        int16_t expected;
    };
    const Case cases[] = {{"DataFileType", 0}, {"a", 9600},   {"b", -1}, {"c", 0}, {"d", 0},
                          {"e", 32767},        {"f", -32768}, {"g", 12}, {"h", 7}, {"missing", 42}};
    for (const auto& c : cases) EXPECT_EQ(ini.GetInt(c.key, 42), c.expected) << c.key;
}

TEST_F(IniFileTest, GetBoolVocabulary) {
    std::string text = "[Settings]\r\n";
    const std::pair<std::string, int> cases[] = {
        {"yes", 1}, {"Y", 1},     {"true", 1}, {"t", 1},     {"  on  ", 1}, {"1", 1},
        {"-1", 1},  {"NO", 0},    {"n", 0},    {"False", 0}, {"f", 0},      {"off", 0},
        {"0", 0},   {"maybe", 2}, {"", 2},     {"2", 2},     {"\"on\"", 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        text += "k" + std::to_string(i) + "=" + cases[i].first + "\r\n";
    }
    clsIniFile ini = Open(text);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string key = "k" + std::to_string(i);
        for (bool def : {false, true}) {
            bool expected = cases[i].second == 2 ? def : cases[i].second == 1;
            EXPECT_EQ(ini.GetBool(key, def), expected) << cases[i].first << " default " << def;
        }
    }
    EXPECT_TRUE(ini.GetBool("missing", true));
    EXPECT_FALSE(ini.GetBool("missing", false));
}

TEST_F(IniFileTest, SectionListingsKeepQuotesAndCountDuplicates) {
    clsIniFile ini = Open(
        "[DisplayStrings]\r\nWelcome=\"a\",\"b\"\r\nOffline = x \r\n; c=d\r\n"
        "Welcome=second\r\n[Other]\r\nz=1\r\n",
        "DisplayStrings");
    EXPECT_EQ(ini.GetSectEntries(), "Welcome=\"a\",\"b\"\0Offline=x\0Welcome=second\0\0"s);
    IniDictionary d;
    EXPECT_EQ(ini.GetSectEntriesDict(d), 3);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d["Welcome"], "\"a\",\"b\"");
    std::array<std::vector<std::string>, 2> table;
    EXPECT_EQ(ini.GetSectEntriesEx(table), 3);
    EXPECT_EQ(table[0], (std::vector<std::string>{"Welcome", "Offline", "Welcome"}));
    EXPECT_EQ(table[1], (std::vector<std::string>{"\"a\",\"b\"", "x", "second"}));

    ini.setSectionName("Missing");
    EXPECT_EQ(ini.GetSectEntries(), "\0"s);
    EXPECT_EQ(ini.GetSectEntriesDict(d), 0);
}

TEST_F(IniFileTest, SectionListingIsCutToItsBuffer) {
    std::string text = "[S]\r\n";
    for (int i = 0; i < 500; ++i) text += "key" + std::to_string(i) + "=value\r\n";
    clsIniFile ini = Open(text, "S");
    std::string s = ini.GetSectEntries();
    EXPECT_EQ(s.size(), 4095u);
    EXPECT_EQ(s.back(), '\0');
    IniDictionary d;
    EXPECT_GT(ini.GetSectEntriesDict(d), 300);
}

TEST_F(IniFileTest, WritesKeepEverythingElse) {
    const std::string original =
        "; header comment\r\n\r\n[Settings]\r\n; about Port\r\nPort=0\r\nDataFileType = 0\r\n"
        "\r\n;****\r\n[OnExit]\r\nAskUser=False\r\n";
    clsIniFile ini = Open(original);
    EXPECT_TRUE(ini.PutInt("port", 3).ok());
    EXPECT_TRUE(ini.PutInt("DataFileType", -1).ok());
    EXPECT_TRUE(ini.PutBool("AutoStart", true).ok());
    EXPECT_TRUE(ini.PutString("DownloadPath", "/data/\xe9t\xe9").ok());
    ini.setSectionName("Ports");
    EXPECT_TRUE(ini.PutString("COM3", "/dev/ttyUSB0").ok());
    EXPECT_EQ(ReadFile(path),
              "; header comment\r\n\r\n[Settings]\r\n; about Port\r\nPort=3\r\n"
              "DataFileType = -1\r\nAutoStart=True\r\nDownloadPath=/data/\xe9t\xe9\r\n"
              "\r\n;****\r\n[OnExit]\r\nAskUser=False\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n");
}

TEST_F(IniFileTest, FileIsCreatedWhenMissingAndLfFilesStayLf) {
    clsIniFile ini(&boxes);
    ini.setIniFile(dir.file("new.ini"));
    ini.setSectionName("Settings");
    EXPECT_EQ(ini.GetString("Port", "none"), "none");
    EXPECT_TRUE(ini.PutInt("Port", 1).ok());
    EXPECT_EQ(ReadFile(dir.file("new.ini")), "[Settings]\r\nPort=1\r\n");

    clsIniFile lf = Open("[Settings]\nPort=1\n");
    EXPECT_TRUE(lf.PutInt("Baud", 2400).ok());
    EXPECT_EQ(ReadFile(path), "[Settings]\nPort=1\nBaud=2400\n");
    EXPECT_EQ(lf.GetInt("Baud", 0), 2400);
}

TEST_F(IniFileTest, WritesRoundTripThroughReads) {
    clsIniFile ini = Open("");
    const std::string values[] = {"",           "plain",        " padded ",
                                  "\"quoted\"", "\x01\x80\xff", std::string(254, 'z')};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(ini.PutString("k" + std::to_string(i), values[i]).ok());
    }
    const std::string expected[] = {"",       "plain",        "padded",
                                    "quoted", "\x01\x80\xff", std::string(254, 'z')};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(ini.GetString("k" + std::to_string(i), "?"), expected[i]);
    }
    const Status injected = ini.PutString("bad", "line\r\n[Injected]");
    ASSERT_FALSE(injected.ok());
    EXPECT_EQ(injected.error().errnum, EINVAL);
    EXPECT_EQ(ReadFile(path).find("[Injected]"), std::string::npos);
}

TEST_F(IniFileTest, ReadOnlyFileRefusesWritesAndStaysUnchanged) {
    const std::string original = "[Settings]\r\nPort=1\r\n";
    clsIniFile ini = Open(original);
    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(ini.PutInt("Port", 1).ok());  // even an unchanged value
    EXPECT_FALSE(ini.PutString("New", "x").ok());
    const Status refused = ini.PutBool("AutoStart", true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errnum, EACCES);
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(ini.GetInt("Port", 0), 1);  // still readable
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(IniFileTest, UnreadableOrStrangeFilesGiveDefaultsAndAreNotReplaced) {
    // A folder where the file should be.
    std::filesystem::create_directory(dir.file("folder.ini"));
    clsIniFile ini(&boxes);
    ini.setIniFile(dir.file("folder.ini"));
    ini.setSectionName("Settings");
    EXPECT_EQ(ini.GetString("Port", "d"), "d");
    EXPECT_FALSE(ini.PutString("Port", "1").ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.ini")));

    // Too big to be an INI file: neither read nor overwritten with a few lines.
    std::string big = "[Settings]\r\nPort=5\r\n" + std::string(2 * 1024 * 1024, ';');
    clsIniFile large = Open(big);
    EXPECT_EQ(large.GetInt("Port", -1), -1);
    EXPECT_FALSE(large.PutInt("Port", 1).ok());
    EXPECT_EQ(std::filesystem::file_size(path), big.size());

    // Binary junk reads as whatever entries it happens to hold.
    std::string junk = "\xff\xfe\0\0\r\n[Settings]\r\n\0=\0\r\nPort=7\0garbage\r\n\xff"s;
    clsIniFile bin = Open(junk);
    EXPECT_EQ(bin.GetInt("Port", 0), 7);
    EXPECT_TRUE(bin.PutInt("Baud", 1200).ok());
    EXPECT_EQ(ReadFile(path).substr(0, junk.size() - 1), junk.substr(0, junk.size() - 1));
    EXPECT_EQ(bin.GetInt("Baud", 0), 1200);
}

TEST_F(IniFileTest, UnwritableFolderFailsWithoutTouchingTheFile) {
    if (::geteuid() == 0)
        GTEST_SKIP()
            << "the superuser writes into read-only folders (run the tests as an ordinary user)";
    const std::string original = "[Settings]\r\nPort=1\r\n";
    clsIniFile ini = Open(original);
    ::chmod(dir.path().c_str(), 0555);
    EXPECT_FALSE(ini.PutInt("Port", 2).ok());
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(ReadFile(path), original);
}

TEST_F(IniFileTest, SectionOperationsRefuseWithoutASection) {
    clsIniFile ini = Open("[Settings]\r\nPort=1\r\n");
    ini.setIniFile(path);  // assigning the file drops the section
    IniDictionary d;
    std::array<std::vector<std::string>, 2> table;
    EXPECT_EQ(ini.GetString("Port", "x"), "");
    EXPECT_EQ(ini.GetInt("Port", 5), 0);
    EXPECT_TRUE(ini.GetBool("Port", true));
    EXPECT_EQ(ini.GetSectEntries(), "");
    EXPECT_EQ(ini.GetSectEntriesDict(d), 0);
    EXPECT_EQ(ini.GetSectEntriesEx(table), 0);
    EXPECT_FALSE(ini.PutInt("Port", 2).ok());
    EXPECT_FALSE(ini.PutString("Port", "2").ok());
    EXPECT_FALSE(ini.PutBool("Port", true).ok());
    EXPECT_EQ(boxes.shown.size(), 9u);
    for (const auto& b : boxes.shown) {
        EXPECT_EQ(b.title, "IniFile Logic Error");
        EXPECT_EQ(b.text, "[Section] and FileName Not Registered in Private.Ini!");
        EXPECT_EQ(b.icon, MsgIcon::Information);
    }
    EXPECT_EQ(ReadFile(path), "[Settings]\r\nPort=1\r\n");

    ini.setSectionName("   ");  // blank is no section either
    EXPECT_EQ(ini.GetInt("Port", 5), 0);
    EXPECT_EQ(boxes.shown.size(), 10u);

    clsIniFile silent(nullptr);
    silent.setIniFile(path);
    EXPECT_EQ(silent.GetInt("Port", 5), 0);
}

TEST_F(IniFileTest, TheFileIsMadeAbsolute) {
    clsIniFile ini;
    ini.setIniFile(dir.file("sub/../Kestrel.ini"));
    EXPECT_EQ(ini.IniFile(), dir.file("Kestrel.ini"));
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ini.setIniFile("relative.cfg");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ini.IniFile(), dir.file("relative.cfg"));
}

TEST_F(IniFileTest, TwoObjectsOnOneFileSeeEachOthersWrites) {
    clsIniFile a = Open("[Settings]\r\n");
    clsIniFile b(&boxes);
    b.setIniFile(path);
    b.setSectionName("settings");
    EXPECT_TRUE(a.PutInt("Port", 4).ok());
    EXPECT_EQ(b.GetInt("port", 0), 4);
}

}  // namespace
}  // namespace kestrel
