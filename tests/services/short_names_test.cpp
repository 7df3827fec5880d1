#include "services/short_names.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrel {
namespace {

TEST(IsShortName, TellsValid83NamesFromOthers) {
    for (const char* good : {"SALES.ODB", "sales.odb", "A", "README", "X1~2.T", "$#!.{}"}) {
        EXPECT_TRUE(IsShortName(good)) << good;
    }
    for (const char* bad : {"LONGNAME1.ODB", "A.BCDE", "A.B.C", ".ODB", "A.", "MY FILE.TXT",
                            "A+B.TXT", "", "caf\xe9.txt"}) {
        EXPECT_FALSE(IsShortName(bad)) << bad;
    }
}

TEST(ShortNamesFor, DerivesUniqueNamesLikeTheOrganisersPlatform) {
    const std::vector<std::string> names = {"Long file name.odb",
                                            "Long file name2.odb",
                                            "LONGFI~1.ODB",
                                            "notes",
                                            "My Letter.text",
                                            "a+b.txt",
                                            ".hidden",
                                            "x.y.z"};
    const std::vector<std::string> expected = {
        "LONGFI~2.ODB",  // ~1 is taken by a file whose own name it is
        "LONGFI~3.ODB", "LONGFI~1.ODB", "notes", "MYLETT~1.TEX", "AB~1.TXT", "HIDDEN~1", "XY~1.Z"};
    EXPECT_EQ(ShortNamesFor(names), expected);
}

TEST(ShortNamesFor, NumbersBeyondNineShortenTheStem) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("Longer name " + std::to_string(i) + ".txt");
    const std::vector<std::string> shorts = ShortNamesFor(names);
    EXPECT_EQ(shorts[0], "LONGER~1.TXT");
    EXPECT_EQ(shorts[8], "LONGER~9.TXT");
    EXPECT_EQ(shorts[9], "LONGE~10.TXT");
    EXPECT_EQ(shorts[10], "LONGE~11.TXT");
    for (const std::string& s : shorts) EXPECT_TRUE(IsShortName(s)) << s;
}

TEST(ShortNamesFor, NumbersSkipWhatIsTakenPerStemAndExtension) {
    // Names that share the stem SHARED: the taken ~2 and ~10 are skipped, another extension
    // counts on its own, and a different long name with the same stem takes the next number.
    std::vector<std::string> names = {"SHARED~2.TXT", "SHARE~10.TXT"};
    for (int i = 0; i < 12; ++i) {
        names.push_back("Shared name " + std::to_string(i) + ".txt");
        if (i == 3) names.push_back("Shared name.doc");
        if (i == 5) names.push_back("Shared-Other.txt");
    }
    const std::vector<std::string> expected = {
        "SHARED~2.TXT", "SHARE~10.TXT", "SHARED~1.TXT", "SHARED~3.TXT",
        "SHARED~4.TXT", "SHARED~5.TXT", "SHARED~1.DOC", "SHARED~6.TXT",
        "SHARED~7.TXT", "SHARED~8.TXT", "SHARED~9.TXT", "SHARE~11.TXT",
        "SHARE~12.TXT", "SHARE~13.TXT", "SHARE~14.TXT", "SHARE~15.TXT"};
    EXPECT_EQ(ShortNamesFor(names), expected);
}

TEST(ShortNamesFor, AThousandNamesAlikeStayUniqueAndValid) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("Quarterly report " + std::to_string(i) + ".txt");
    const std::vector<std::string> shorts = ShortNamesFor(names);
    EXPECT_EQ(shorts[98], "QUART~99.TXT");
    EXPECT_EQ(shorts[99], "QUAR~100.TXT");
    EXPECT_EQ(shorts[999], "QUA~1000.TXT");
    EXPECT_EQ(std::set<std::string>(shorts.begin(), shorts.end()).size(), shorts.size());
    for (const std::string& s : shorts) EXPECT_TRUE(IsShortName(s)) << s;
}

TEST(MatchesPattern, Wildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"SALES.ODB", "*.ODB", true},
        {"SALES.ODBX", "*.ODB", false},
        {"SALES.ODB", "S?LES.*", true},
        {"SALES.ODB", "S??.*", false},
        {"FILE1.TXT", "FILE#.TXT", true},
        {"FILEX.TXT", "FILE#.TXT", false},
        {"B.TXT", "[ABC].TXT", true},
        {"D.TXT", "[A-C].TXT", false},
        {"D.TXT", "[!A-C].TXT", true},
        {"[.TXT", "[.TXT", true},
        {"ABC", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"AXBXC", "A*B*C", true},
        {"AXBXD", "A*B*C", false},
        {"SALES.ODB", "SALES.ODB", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
}  // namespace kestrel
