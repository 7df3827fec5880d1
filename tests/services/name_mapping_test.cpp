#include "services/name_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FakeServiceHost;
using test::TempDir;
using test::WriteFile;

// A download folder "Psion Files" inside a temporary folder, with a sub-folder and a sibling
// folder outside it.
struct NameMappingTest : ::testing::Test {
    TempDir top;
    std::string download = top.file("Psion Files");
    FakeServiceHost host;
    void SetUp() override {
        std::filesystem::create_directories(download + "/Letters");
        std::filesystem::create_directories(top.file("Outside"));
        host.downloadPath = download;
    }
    std::string map(const std::string& name, bool mustExist = false, bool wild = false) {
        return MapOrganiserName(host, name, mustExist, wild);
    }
    std::string in(const std::string& rel) { return download + "/" + rel; }
};

TEST_F(NameMappingTest, ResolvesNamesAgainstTheDownloadFolder) {
    struct Case {
        const char* name;
        const char* expected;  // relative to the download folder
    } cases[] = {
        {"SALES.ODB", "Sales.odb"},  // upper-case base: capitalised
        {"DATA.odb", "Data.odb"},
        {"Notes.TXT", "Notes.TXT"},    // mixed case left alone
        {"  MEMO.TXT  ", "Memo.txt"},  // blanks trimmed
        {"LETTERS\\A.TXT", "Letters/A.txt"},
        {"letters/b.txt", "Letters/b.txt"},  // folders found in any case, "/" as "\"
        {"C:LETTERS.ODB", "Letters.odb"},
        {"C:X.ODB", "X.odb"},  // a drive prefix means the download folder
        {"A:\\X.ODB", "X.odb"},
        {"\\X.ODB", "X.odb"},  // the top is the download folder
        {"\\\\X.ODB", "X.odb"},
        {"LETTERS\\..\\X.ODB", "X.odb"},
        {".\\X.ODB", "X.odb"},
        {"100%.TXT", "100_.txt"},
        {"FILE>1.TXT", "File~1.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map(c.name), in(c.expected)) << c.name;
    }
}

TEST_F(NameMappingTest, UnusableNamesGiveEmpty) {
    const std::string longName(300, 'A');
    for (const std::string& name :
         {std::string(""), std::string("   "), std::string("*.ODB"), std::string("NOFOLDER\\A.ODB"),
          std::string("LETTERS\\"), std::string(".."), std::string("A\x01.ODB"),
          std::string("A\0B", 3), std::string("A\x7f"), longName, std::string("LETTERS"),
          std::string("C:LETTERS"), std::string("\\\\SERVER\\X.ODB")}) {
        EXPECT_EQ(map(name), "") << name;
        EXPECT_EQ(map(name, true), "") << name;
    }
}

TEST_F(NameMappingTest, WildcardsOnlyWhereAllowed) {
    EXPECT_EQ(map("*.ODB", false, true), in("*.odb"));
    EXPECT_EQ(map("LETTERS\\S?LES.*", false, true), in("Letters/S?les.*"));
}

TEST_F(NameMappingTest, ExistingFilesKeepTheirOwnNameWhateverTheCase) {
    for (const char* existing : {"Sales.odb", "sales.odb", "SALES.ODB"}) {
        SCOPED_TRACE(existing);
        WriteFile(in(existing), "x");
        EXPECT_EQ(map("SALES.ODB", true), in(existing));
        EXPECT_EQ(map("sales.ODB", false), in(existing));  // never a second file beside it
        std::filesystem::remove(in(existing));
    }
    EXPECT_EQ(map("SALES.ODB", true), in("Sales.odb"));  // missing: the new file's name
}

TEST_F(NameMappingTest, ShortNamesFindTheirFile) {
    WriteFile(in("Letters/Quarterly report.txt"), "x");
    EXPECT_EQ(map("LETTERS\\QUARTE>1.TXT", true), in("Letters/Quarterly report.txt"));
    EXPECT_EQ(map("letters\\quarte~1.txt", true), in("Letters/Quarterly report.txt"));
    EXPECT_EQ(map("LETTERS\\QUARTE>2.TXT", true), in("Letters/Quarte~2.txt"));
}

TEST_F(NameMappingTest, NothingLeadsOutOfTheDownloadFolder) {
    WriteFile(top.file("Outside/secret.txt"), "x");
    ASSERT_EQ(::symlink(top.file("Outside").c_str(), in("Away").c_str()), 0);
    ASSERT_EQ(::symlink(top.file("Outside/secret.txt").c_str(), in("Link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(top.file("Outside/none.txt").c_str(), in("Dangling.txt").c_str()), 0);
    WriteFile(in("Letters/Inner.txt"), "x");
    ASSERT_EQ(::symlink(in("Letters/Inner.txt").c_str(), in("Near.txt").c_str()), 0);
    for (const char* name :
         {"..\\OUTSIDE\\SECRET.TXT", "LETTERS\\..\\..\\X.TXT", "AWAY\\SECRET.TXT", "AWAY\\NEW.TXT",
          "LINK.TXT", "DANGLING.TXT", "C:..\\X.TXT",
          // No link is followed, not even one that stays inside: what it points at can change
          // between the check and the open.
          "NEAR.TXT",
          // The program's own pending files are never the Organiser's.
          ".KESTREL-ABCDEF", ".kestrel-x", "LETTERS\\.Kestrel-Q"}) {
        EXPECT_EQ(map(name, true), "") << name;
        EXPECT_EQ(map(name, false), "") << name;
    }
}

TEST_F(NameMappingTest, OutsidePathsWhenAllowed) {
    host.allowOutsidePaths = true;
    WriteFile(top.file("Outside/secret.txt"), "x");
    // The temporary folder as the Organiser writes it: upper case, "\" between the folders.
    std::string topInRoot = top.path().substr(1);  // without its leading "/"
    for (char& c : topInRoot)
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"..\\OUTSIDE\\SECRET.TXT", top.file("Outside/secret.txt")},
        {"\\" + topInRoot + "\\OUTSIDE\\NEW.TXT", top.file("Outside/New.txt")},
        // A drive prefix with "\" is the top of the drive: the file system's root.
        {"C:\\" + topInRoot + "\\OUTSIDE\\SECRET.TXT", top.file("Outside/secret.txt")},
        {"d:/" + topInRoot + "/outside/new.txt", top.file("Outside/new.txt")},
        // Without it, the download folder.
        {"C:X.ODB", in("X.odb")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map(c.name, true), c.expected) << c.name;
    }
}

TEST(OrganiserNames, ExtensionAndFileAreInTheLastComponent) {
    const struct {
        const char* name;
        bool extension;
        bool file;
    } cases[] = {
        {"SALES", false, true},       {"SALES.ODB", true, true}, {"SALES.", true, true},
        {"A.LONGER", false, true},    {"SUB.D\\X", false, true}, {"SUB.D/X", false, true},
        {"SUB.D\\X.TXT", true, true}, {"C:X.TXT", true, true},   {"C:.D\\X", false, true},
        {"SALES.TXT  ", true, true},  {"", false, false},        {"   ", false, false},
        {"\\", false, false},         {"C:", false, false},      {"C:\\", false, false},
        {"SUB.D\\", false, false},    {"SUB\\ ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasExtension(c.name), c.extension) << c.name;
        EXPECT_EQ(NamesAFile(c.name), c.file) << c.name;
    }
}

TEST_F(NameMappingTest, MissingDownloadFolderMakesEveryNameUnusable) {
    host.downloadPath = top.file("gone");
    EXPECT_EQ(map("X.ODB"), "");
}

}  // namespace
}  // namespace kestrel
