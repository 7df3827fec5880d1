#include "app/texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/default_ini.h"
#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(ParseDisplayValue, Cases) {
    struct Case {
        std::string value, line1, line2;
    };
    const Case cases[] = {
        {"", "", ""},
        {"\"line 1\",\"line 2\"", "line 1", "line 2"},
        {"\"\",\"Waiting for link\"    ;first line is for error message, do not use!", "",
         "Waiting for link"},
        {"\" Server offline\"", " Server offline", ""},
        {"\"a, b\",\"c, d\"", "a, b", "c, d"},  // the separator is the comma after line 1
        {"no quotes at all", "no quotes at all", ""},
        {"no quotes, with comma", "no quotes, with comma", ""},
        {"\"open", "open", ""},
        {"\"l1\",\"unterminated", "l1", ""},
        {"\"l1\" \"no comma\"", "l1", ""},
        {"\" \",\" \"", " ", " "},
        {"\"\"", "", ""},
        {"\"", "", ""},
        {"\"l1\",\"\"", "l1", ""},
        {"\"l1\"   ,   \"l2\" ; comment \"x\"", "l1", "l2"},
        {"\"\xe4\xf6\xfc\",\"\xff\"", "\xe4\xf6\xfc", "\xff"},
    };
    for (const auto& c : cases) {
        DisplayPair p = ParseDisplayValue(c.value);
        EXPECT_EQ(p.line1, c.line1) << c.value;
        EXPECT_EQ(p.line2, c.line2) << c.value;
    }
}

TEST(Unquote, RemovesEachQuoteOnlyWhenPresentAndChangesItsArgument) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"Files\"", "Files"},
        {"\"Files", "Files"},
        {"Files\"", "Files"},
        {"Files", "Files"},
        {"\"", ""},
        {"\"\"", ""},
        {"", ""},
        {"'x'", "'x'"},
        {"\"\"x\"\"", "\"x\""},
    };
    for (const auto& [in, out] : cases) {
        std::string arg = in;
        EXPECT_EQ(Unquote(arg), out) << in;
        EXPECT_EQ(arg, out) << in;
    }
}

TEST(LoadDefaultTexts, BuiltInTables) {
    Texts t;
    LoadDefaultTexts(t);
    EXPECT_EQ(t.DisplayStrings[0],
              MakeDisplayPair("Please set PROTOCOL to PSION in organiser menu COMMS-SETUP...  ",
                              "and click Start!"));
    EXPECT_EQ(t.DisplayStrings[4], MakeDisplayPair("Server Offline", "Click Start!"));
    EXPECT_EQ(t.DisplayStrings[6], MakeDisplayPair("", "Connecting..."));
    EXPECT_EQ(t.DisplayStrings[12], MakeDisplayPair("Sending code", ""));
    for (int i : {2, 13}) EXPECT_EQ(t.DisplayStrings[i], DisplayPair{}) << i;
    EXPECT_EQ(t.PortTexts[2], "is used by a modem!");
    EXPECT_EQ(t.PortTexts[3], "is used by a device!");
    EXPECT_EQ(t.PortTexts[4], "is in use by another application!");
    EXPECT_EQ(t.PortTexts[5], "is not accessible!");
    EXPECT_EQ(t.PortTexts[6], "open error!");
    EXPECT_EQ(t.ErrorMessages[6], "");
}

class MessagesTest : public ::testing::Test {
  protected:
    Texts Load(const std::string& content) {
        test::WriteFile(path, content);
        ini.setIniFile(path);
        Texts t;
        get_Messages(ini, t);
        return t;
    }
    test::TempDir dir;
    std::string path = dir.file("Kestrel.ini");
    test::RecordingBoxes boxes;
    clsIniFile ini{&boxes};
};

TEST_F(MessagesTest, TheDefaultFileGivesTheDefaultsExceptItsOwnDisplayTexts) {
    Texts fromFile = Load(DefaultIniText());
    Texts builtIn;
    LoadDefaultTexts(builtIn);

    const std::pair<int, DisplayPair> differing[] = {
        {0, {"Please set PROTOCOL to PSION in organiser menu COMMS/SETUP...", "and click Start!"}},
        {3, {"Server was stopped by Organiser!", "  Click Start!"}},
        {4, {" Server offline", "  Click Start!"}},
        {6, {"", "  Connecting..."}},
        {7, {" Accessing file", ""}},
        {10, {"    Sending", "   directory"}},
        {11, {"    Sending", "      menu"}},
    };
    for (const auto& [index, pair] : differing) {
        EXPECT_EQ(fromFile.DisplayStrings[index], pair) << index;
        builtIn.DisplayStrings[index] = pair;
    }
    for (int i = 0; i < 15; ++i) EXPECT_EQ(fromFile.DisplayStrings[i], builtIn.DisplayStrings[i]);
    EXPECT_EQ(fromFile.PortTexts, builtIn.PortTexts);
    EXPECT_EQ(fromFile.StatLabels, builtIn.StatLabels);
    EXPECT_EQ(fromFile.WarningCaption, "Error");
    EXPECT_EQ(fromFile.FolderCaption, builtIn.FolderCaption);
    EXPECT_EQ(fromFile.DownloadPathPrompt, builtIn.DownloadPathPrompt);
    EXPECT_EQ(fromFile.ErrorMessages, builtIn.ErrorMessages);
    EXPECT_EQ(fromFile.OnExitAskText, builtIn.OnExitAskText);
    EXPECT_EQ(fromFile.OnShutdownAskText, builtIn.OnShutdownAskText);
    // The file's own wording of the folder warning is not read.
    EXPECT_EQ(fromFile.DLPathNotFound1,
              "The downloadpath specified in Kestrel.INI does not exist:");
    EXPECT_EQ(fromFile.DLPathNotFound2, "Kestrel is using 'My Files\\Psion Files' instead!");
    EXPECT_EQ(test::ReadFile(path), DefaultIniText());  // nothing written
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MessagesTest, EntriesReplaceDefaultsOneByOne) {
    Texts t = Load(
        "[DisplayStrings]\r\n"
        "Offline=\" Server offline\"\r\n"
        "welcome=\"lower-case key is not found\"\r\n"
        "SendDir=plain text\r\n"
        "Upload=\"first\"\r\n"
        "Upload=\"second\"\r\n"
        "[InfoStrings]\r\n"
        "Files=\"Dateien\"\r\n"
        "Sent=Gesendet\r\n"
        "Error=\"Fehler\"\r\n"
        "[Dialogs]\r\n"
        "FolderCaption=\"Ordner\"\r\n"
        "[ErrorMessages]\r\n"
        "UserInterrupt=\"Wirklich?\" ; after the quote\r\n"
        "OnExitAskText='Stop?'\r\n"
        "TooManyErrors=\r\n");
    Texts d;
    LoadDefaultTexts(d);
    EXPECT_EQ(t.DisplayStrings[4], MakeDisplayPair(" Server offline", ""));
    EXPECT_EQ(t.DisplayStrings[0], d.DisplayStrings[0]);
    EXPECT_EQ(t.DisplayStrings[10], MakeDisplayPair("plain text", ""));
    EXPECT_EQ(t.DisplayStrings[8], MakeDisplayPair("first", ""));
    EXPECT_EQ(t.StatLabels,
              (std::array<std::string, 4>{"Dateien", "Bytes", "Received", "Gesendet"}));
    EXPECT_EQ(t.WarningCaption, "Fehler");
    EXPECT_EQ(t.FolderCaption, "Ordner");
    EXPECT_EQ(t.DownloadPathPrompt, d.DownloadPathPrompt);
    EXPECT_EQ(t.ErrorMessages[4], "\"Wirklich?\" ; after the quote");
    EXPECT_EQ(t.OnExitAskText, "Stop?");
    EXPECT_EQ(t.ErrorMessages[3], "");  // present but empty
    EXPECT_EQ(t.OnShutdownAskText, d.OnShutdownAskText);
}

TEST_F(MessagesTest, MissingInfoErrorIsWrittenIntoTheFile) {
    Texts t = Load("[InfoStrings]\r\nFiles=\"Files\"\r\n\r\n[Dialogs]\r\n");
    EXPECT_EQ(t.WarningCaption, "Error");
    EXPECT_EQ(test::ReadFile(path),
              "[InfoStrings]\r\nFiles=\"Files\"\r\nError=\"Error\"\r\n\r\n[Dialogs]\r\n");
    ini.setSectionName("InfoStrings");
    IniDictionary d;
    (void)ini.GetSectEntriesDict(d);
    EXPECT_EQ(d["Error"], "\"Error\"");
}

TEST_F(MessagesTest, MissingFileOrReadOnlyFileGivesDefaults) {
    ini.setIniFile(dir.file("none.ini"));
    Texts missing;
    get_Messages(ini, missing);
    Texts d;
    LoadDefaultTexts(d);
    EXPECT_EQ(missing.DisplayStrings, d.DisplayStrings);
    EXPECT_EQ(missing.ErrorMessages, d.ErrorMessages);
    // The Error line created the file; that is all it holds.
    EXPECT_EQ(test::ReadFile(dir.file("none.ini")), "[InfoStrings]\r\nError=\"Error\"\r\n");

    test::WriteFile(path, "[DisplayStrings]\r\nWaitLink=\"Warte\"\r\n");
    ::chmod(path.c_str(), 0444);
    ini.setIniFile(path);
    Texts ro;
    get_Messages(ini, ro);
    EXPECT_EQ(ro.DisplayStrings[5], MakeDisplayPair("Warte", ""));
    EXPECT_EQ(ro.WarningCaption, "Error");
    EXPECT_EQ(test::ReadFile(path), "[DisplayStrings]\r\nWaitLink=\"Warte\"\r\n");
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace kestrel
