#include "config/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

using namespace std::string_literals;

TEST(IniText, ParsingAndWritingBackGivesTheSameBytes) {
    const std::string inputs[] = {
        "",
        "[A]\r\nk=v\r\n",
        "[A]\nk=v",                                   // LF only, no final line end
        "; c\r\n\r\n[A]\r\n  k = v  \r\n;x=y\r\n\n",  // mixed line ends
        "junk\0\xff\xfe\r\n[\0]\r\nk=\0v\r\r\n"s,     // NULs, 0xFF, stray CR
        "\r\n\r\n\r\n",
    };
    for (const auto& in : inputs) EXPECT_EQ(IniToText(ParseIniText(in)), in);
}

TEST(IniText, ClassifiesLines) {
    struct Case {
        std::string line;
        IniLine::Kind kind;
        std::string name, value;
    };
    const Case cases[] = {
        {"key=value", IniLine::Kind::Entry, "key", "value"},
        {"  DataFileType = 0  ", IniLine::Kind::Entry, "DataFileType", "0"},
        {"k=\"quoted\"  ", IniLine::Kind::Entry, "k", "\"quoted\""},
        {"k=a=b", IniLine::Kind::Entry, "k", "a=b"},
        {"k=", IniLine::Kind::Entry, "k", ""},
        {"\tk\t=\tv", IniLine::Kind::Entry, "k", "v"},
        {"k=v\0junk"s, IniLine::Kind::Entry, "k", "v"},  // a NUL ends the line's text
        {"k=\xe4\xff\x80", IniLine::Kind::Entry, "k", "\xe4\xff\x80"},
        {"  ; k=v", IniLine::Kind::Other, "", ""},
        {"=v", IniLine::Kind::Other, "", ""},
        {"no equals", IniLine::Kind::Other, "", ""},
        {"  [ Sect ] trailing", IniLine::Kind::Section, "Sect", ""},
        {"[unclosed", IniLine::Kind::Other, "", ""},
    };
    for (const auto& c : cases) {
        IniDocument doc = ParseIniText("[S]\r\n" + c.line + "\r\n");
        ASSERT_EQ(doc.lines.size(), 2u) << c.line;
        const IniLine& l = doc.lines[1];
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.name, c.name) << c.line;
        EXPECT_EQ(l.value, c.value) << c.line;
    }
}

TEST(IniText, EntriesBeforeTheFirstSectionBelongToNone) {
    IniDocument doc = ParseIniText("k=v\r\n[S]\r\n");
    EXPECT_EQ(doc.lines[0].kind, IniLine::Kind::Other);
}

TEST(IniText, LookupIgnoresCaseAndTakesTheFirstOfDuplicates) {
    IniDocument doc = ParseIniText("[Settings]\r\nPort=1\r\nport=2\r\n[SETTINGS]\r\nBaud=3\r\n");
    ASSERT_NE(FindEntry(doc, "settings", "PORT"), nullptr);
    EXPECT_EQ(FindEntry(doc, "settings", "PORT")->value, "1");
    EXPECT_EQ(FindEntry(doc, "Settings", "Baud"), nullptr);  // only the first section counts
    EXPECT_EQ(SectionEntries(doc, "Settings").size(), 2u);
    EXPECT_EQ(FindEntry(doc, "Missing", "Port"), nullptr);
}

TEST(IniText, SetEntryPlacesKeys) {
    struct Case {
        std::string name, before, section, key, value, after;
    };
    const Case cases[] = {
        {"existing key keeps its place and spacing", "[S]\r\na=1\r\nB = 2\r\nc=3\r\n", "s", "b",
         "9", "[S]\r\na=1\r\nB = 9\r\nc=3\r\n"},
        {"new key after the last entry, before trailing comments",
         "[S]\r\na=1\r\n\r\n; next\r\n[T]\r\nx=1\r\n", "S", "new", "v",
         "[S]\r\na=1\r\nnew=v\r\n\r\n; next\r\n[T]\r\nx=1\r\n"},
        {"new key in a section without entries goes after its header",
         "[S]\r\n; only a comment\r\n", "S", "k", "v", "[S]\r\nk=v\r\n; only a comment\r\n"},
        {"new section at the end of the file", "[S]\r\na=1\r\n", "T", "k", "v",
         "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        {"file without final line end", "[S]\r\na=1", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        {"LF file keeps LF", "[S]\na=1\n", "T", "k", "v", "[S]\na=1\n[T]\nk=v\n"},
        {"empty file gets CR LF", "", "Settings", "Port", "3", "[Settings]\r\nPort=3\r\n"},
        {"8-bit value", "[S]\r\n", "S", "k", "\x80\xe9\xff", "[S]\r\nk=\x80\xe9\xff\r\n"},
        {"empty value", "[S]\r\nk=old\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
    };
    for (const auto& c : cases) {
        IniDocument doc = ParseIniText(c.before);
        ASSERT_TRUE(SetEntry(doc, c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(IniToText(doc), c.after) << c.name;
    }
}

TEST(IniText, RefusesTextsThatWouldChangeTheFileStructure) {
    const std::string before = "[S]\r\nk=v\r\n";
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"S", "k", "a\r\n[Evil]\r\nx=1"},
        {"S", "k", "a\nb"},
        {"S", "k", "a\0b"s},
        {"S", "k=x", "v"},
        {"S", "[k", "v"},
        {"S", ";k", "v"},
        {"S", " ", "v"},
        {"S]x", "k", "v"},
        {"", "k", "v"},
        {"S\n", "k", "v"},
    };
    for (const auto& c : cases) {
        IniDocument doc = ParseIniText(before);
        EXPECT_FALSE(SetEntry(doc, c.section, c.key, c.value)) << c.key << c.value;
        EXPECT_EQ(IniToText(doc), before);
    }
}

TEST(IniText, RemoveEntryTakesEveryDuplicateAndKeepsComments) {
    IniDocument doc = ParseIniText("[S]\r\nk=1\r\n; note\r\nK=2\r\nother=3\r\n[T]\r\nk=4");
    ASSERT_TRUE(RemoveEntry(doc, "s", "k"));
    EXPECT_EQ(IniToText(doc), "[S]\r\n; note\r\nother=3\r\n[T]\r\nk=4");
    ASSERT_TRUE(RemoveEntry(doc, "T", "k"));
    EXPECT_EQ(IniToText(doc), "[S]\r\n; note\r\nother=3\r\n[T]");  // still no final line end
}

TEST(IniText, ReplaceSectionKeepsHeaderAndComments) {
    IniDocument doc = ParseIniText("[S]\r\na=1\r\n; c\r\nb=2\r\n\r\n[T]\r\nx=1\r\n");
    ASSERT_TRUE(ReplaceSection(doc, "S", {}));
    EXPECT_EQ(IniToText(doc), "[S]\r\n; c\r\n\r\n[T]\r\nx=1\r\n");
    ASSERT_TRUE(ReplaceSection(doc, "T", {"p=1", "q=2"}));
    EXPECT_EQ(IniToText(doc), "[S]\r\n; c\r\n\r\n[T]\r\np=1\r\nq=2\r\n");
    ASSERT_TRUE(ReplaceSection(doc, "Missing", {}));  // nothing to empty, nothing created
    EXPECT_EQ(FindSection(doc, "Missing"), std::string::npos);
    EXPECT_FALSE(ReplaceSection(doc, "S", {"no equals sign"}));
}

}  // namespace
}  // namespace kestrel
