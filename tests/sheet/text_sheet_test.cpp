#include "sheet/text_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet_test_support.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(CellFromText, TellsIntegersNumbersAndLabels) {
    test::NumberFormatGuard point('.');
    const std::pair<const char*, Cell> cases[] = {
        {"12", Cell(int16_t{12})},
        {"-32767", Cell(int16_t{-32767})},
        {"-32768", Cell(-32768.0)},
        {"40000", Cell(40000.0)},
        {"2.75", Cell(2.75)},
        {"3.0", Cell(int16_t{3})},
        {"1e3", Cell(int16_t{1000})},
        {"2,75", Label("2,75")},
        {"", Label("")},
        {"abc", Label("abc")},
        {"1.2.3", Label("1.2.3")},
        {"inf", Label("inf")},
        {"1e999", Label("1e999")},
        {"-", Label("-")},
    };
    for (const auto& [text, cell] : cases) EXPECT_EQ(CellFromText(text), cell) << text;
    EXPECT_EQ(CellFromText(std::string(300, 'z')), Label(std::string(250, 'z')));
}

TEST(CellFromText, AcceptsTheDecimalCommaOfTheLocale) {
    test::NumberFormatGuard comma(',');
    EXPECT_EQ(CellFromText("2,75"), Cell(2.75));
    EXPECT_EQ(CellFromText("2.75"), Label("2.75"));
    EXPECT_EQ(CellFromText("-0,5"), Cell(-0.5));
}

TEST(DetectSeparator, FindsTheFirstSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"a,b;c", ","},         {"x;y,z", ";"}, {"\"a;b\",c", ","},
        {"\"a;b\"  \tc", "\t"}, {"plain", ""},  {"", ""},
        {"\"q\"\"r\";x", ";"},  {"\"open", ""}, {"\"a\"   ", ""},
    };
    for (const auto& [line, sep] : cases) EXPECT_EQ(DetectSeparator(line), sep) << line;
}

TEST(ReadDelimitedSheet, SplitsFieldsAtTheSeparator) {
    test::NumberFormatGuard point('.');
    std::string sep = ";";
    Sheet s =
        ParseDelimitedSheet("1;2.75;abc\r\n\"12\";\"x;y\";\"z\r\n\r\n;;\r\n  7 ; \" a \"", sep);
    ASSERT_EQ(s.rows(), 5);
    ASSERT_EQ(s.columns(), 3);
    EXPECT_EQ(s.at(0, 0), Cell(int16_t{1}));
    EXPECT_EQ(s.at(0, 1), Cell(2.75));
    EXPECT_EQ(s.at(0, 2), Label("abc"));
    EXPECT_EQ(s.at(1, 0), Cell(int16_t{12}));
    EXPECT_EQ(s.at(1, 1), Label("x;y"));  // a quoted separator does not split
    EXPECT_EQ(s.at(1, 2), Label("\"z"));
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(IsEmpty(s.at(2, c))) << c;  // empty line
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.at(3, c), Label("")) << c;
    EXPECT_EQ(s.at(4, 0), Cell(int16_t{7}));
    EXPECT_EQ(s.at(4, 1), Label(" a "));
    EXPECT_TRUE(IsEmpty(s.at(4, 2)));
}

TEST(ReadDelimitedSheet, CommaLocaleReadsDecimalCommas) {
    test::NumberFormatGuard comma(',');
    std::string sep = ";";
    Sheet s = ParseDelimitedSheet("1;2,75;abc\n", sep);
    EXPECT_EQ(s.at(0, 1), Cell(2.75));
    sep.clear();
    s = ParseDelimitedSheet("\"-12\",\"2,5\",\r\n", sep);
    EXPECT_EQ(s.at(0, 0), Cell(int16_t{-12}));
    EXPECT_EQ(s.at(0, 1), Cell(2.5));
}

TEST(ReadDelimitedSheet, QuotedFieldsThatNeverCloseCostLinearTime) {
    std::string line;
    for (int i = 0; i < 30000; ++i) line += "\"x;";
    std::string sep = ";";
    Sheet s = ParseDelimitedSheet(line, sep);
    EXPECT_EQ(s.columns(), 26);
    EXPECT_EQ(s.at(0, 0), Label("\"x"));
}

TEST(ReadDelimitedSheet, DetectsTheSeparatorWhenAskedTo) {
    std::string sep;
    Sheet s = ParseDelimitedSheet("title\n\"a;b\",c\nx;y", sep);
    EXPECT_EQ(sep, ",");
    ASSERT_EQ(s.columns(), 2);
    EXPECT_EQ(s.at(0, 0), Label("title"));
    EXPECT_EQ(s.at(1, 0), Label("a;b"));
    EXPECT_EQ(s.at(1, 1), Label("c"));
    EXPECT_EQ(s.at(2, 0), Label("x;y"));

    sep.clear();
    s = ParseDelimitedSheet("\"q\"\"r\",\"say \"\"hi\"\"\",\"\"\"\"\n", sep);
    EXPECT_EQ(s.at(0, 0), Label("q\"r"));
    EXPECT_EQ(s.at(0, 1), Label("say \"hi\""));
    EXPECT_EQ(s.at(0, 2), Label("\""));
}

TEST(ReadDelimitedSheet, DoubledQuotesInAQuotedFieldAreOneQuoteWhateverFollows) {
    test::NumberFormatGuard point('.');
    struct Case {
        const char* line;
        const char* separator;
        std::vector<Cell> cells;
    };
    const Case cases[] = {
        {"\"a \"\"b\"\", c\",\"x\",", "", {Label("a \"b\", c"), Label("x"), Label("")}},
        {"\"\"\"\",\"y\"", ",", {Label("\""), Label("y")}},
        {"\"p\"\";q\";7", ";", {Label("p\";q"), Cell(int16_t{7})}},
        {"\"\"\"\"\t\"z\"\"\t\"\t8", "\t", {Label("\""), Label("z\"\t"), Cell(int16_t{8})}},
        {"\"\",\"\"\"\",", ",", {Label(""), Label("\""), Label("")}},
    };
    for (const auto& c : cases) {
        std::string sep = c.separator;
        Sheet s = ParseDelimitedSheet(c.line, sep);
        EXPECT_EQ(s.columns(), static_cast<int>(c.cells.size())) << c.line;
        for (int i = 0; i < s.columns() && i < static_cast<int>(c.cells.size()); ++i) {
            EXPECT_EQ(s.at(0, i), c.cells[static_cast<std::size_t>(i)]) << c.line << " field " << i;
        }
    }
}

TEST(ReadDelimitedSheet, LimitsRowsColumnsAndCopesWithOddLines) {
    std::string many;
    for (int i = 0; i < 150; ++i) many += std::to_string(i) + "\r\n";
    std::string sep = ";";
    Sheet s = ParseDelimitedSheet(many, sep);
    EXPECT_EQ(s.rows(), 99);
    EXPECT_EQ(s.at(98, 0), Cell(int16_t{98}));

    std::string wide;
    for (int i = 0; i < 30; ++i) wide += std::to_string(i) + ";";
    s = ParseDelimitedSheet("a\n" + wide, sep);
    EXPECT_EQ(s.rows(), 2);
    EXPECT_EQ(s.columns(), 26);
    EXPECT_EQ(s.at(1, 25), Cell(int16_t{25}));

    // One line of 100,000 characters, mostly separators, and a lone quote.
    std::string longLine(100000, ';');
    s = ParseDelimitedSheet(longLine + "\n\"\n", sep);
    EXPECT_EQ(s.columns(), 26);
    EXPECT_EQ(s.at(0, 0), Label(""));
    EXPECT_EQ(s.at(1, 0), Label("\""));
    s = ParseDelimitedSheet(std::string(100000, 'w'), sep);
    EXPECT_EQ(s.at(0, 0), Label(std::string(250, 'w')));

    s = ParseDelimitedSheet("", sep);
    EXPECT_EQ(s, Sheet(1, 1));
}

TEST(ReadFixedWidthSheet, FindsColumnsFromTheCharacters) {
    test::NumberFormatGuard point('.');
    Sheet s = ParseFixedWidthSheet("Name  Qty\r\nTea     7\r\n");
    ASSERT_EQ(s.rows(), 2);
    ASSERT_EQ(s.columns(), 2);
    EXPECT_EQ(s.at(0, 0), Label("Name"));
    EXPECT_EQ(s.at(0, 1), Label("Qty"));
    EXPECT_EQ(s.at(1, 0), Label("Tea"));
    EXPECT_EQ(s.at(1, 1), Cell(int16_t{7}));

    // A last column one character wide at the end of the longest line keeps its character.
    s = ParseFixedWidthSheet("ab  c\nx\n");
    ASSERT_EQ(s.columns(), 2);
    EXPECT_EQ(s.at(0, 1), Label("c"));
    EXPECT_EQ(s.at(1, 0), Label("x"));
    EXPECT_EQ(s.at(1, 1), Label(""));

    // Quotes stay; more than 26 runs give 26 columns.
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\"q\" ";
    s = ParseFixedWidthSheet(wide);
    EXPECT_EQ(s.columns(), 26);
    EXPECT_EQ(s.at(0, 24), Label("\"q\""));
    EXPECT_EQ(s.at(0, 25), Label("\"q\" \"q\" \"q\" \"q\" \"q\""));  // up to the end mark

    EXPECT_EQ(ParseFixedWidthSheet("   \n"), Sheet(1, 1));
}

Sheet FiveAndX() {
    Sheet s(1, 2);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Label("x");
    return s;
}

TEST(WriteTextSheet, WritesTheThreeForms) {
    test::NumberFormatGuard point('.');
    EXPECT_EQ(FormatTextSheet(FiveAndX(), kSheetCsv), "\"5\",\"x\",\r\n");
    EXPECT_EQ(FormatTextSheet(FiveAndX(), kSheetTxtTab), "5\tx\t\r\n");

    Sheet s(2, 2);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(1, 0) = Label("abc");
    s.at(0, 1) = Label("ab");
    s.at(1, 1) = Formula("A1*2");
    // Column widths 3 and 4: numbers left-aligned, text right-aligned, width + 2 each, every
    // field ending with a blank.
    EXPECT_EQ(FormatTextSheet(s, kSheetTxt), "5       ab \r\n abc  A1*2 \r\n");
    Sheet tea(2, 2);
    tea.at(0, 0) = Label("Tea");
    tea.at(0, 1) = Cell(int16_t{7});
    tea.at(1, 0) = Label("Coffee");
    tea.at(1, 1) = Cell(int16_t{12});
    EXPECT_EQ(FormatTextSheet(tea, kSheetTxt), "    Tea 7   \r\n Coffee 12  \r\n");
    Sheet back = ParseFixedWidthSheet(FormatTextSheet(tea, kSheetTxt));
    EXPECT_EQ(back, tea);

    Sheet kinds(1, 4);
    kinds.at(0, 0) = Cell(-2.5);
    kinds.at(0, 1) = Cell(1e20);
    kinds.at(0, 3) = Label("say \"hi\"");
    EXPECT_EQ(FormatTextSheet(kinds, kSheetCsv), "\"-2.5\",\"1E+20\",\"\",\"say \"\"hi\"\"\",\r\n");

    for (int f : {kSheetCsv, kSheetTxt, kSheetTxtTab}) EXPECT_EQ(FormatTextSheet(Sheet(), f), "");
}

TEST(WriteTextSheet, NumbersFollowTheLocale) {
    test::NumberFormatGuard comma(',');
    Sheet s(1, 2);
    s.at(0, 0) = Cell(2.75);
    s.at(0, 1) = Cell(int16_t{-3});
    EXPECT_EQ(FormatTextSheet(s, kSheetCsv), "\"2,75\",\"-3\",\r\n");
    EXPECT_EQ(FormatTextSheet(s, kSheetTxtTab), "2,75\t-3\t\r\n");
}

TEST(TextSheetFiles, RoundTripAndFailures) {
    test::NumberFormatGuard point('.');
    test::TempDir dir;
    Sheet s(2, 2);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Label("xy");  // fixed width cannot keep inner blanks
    s.at(1, 0) = Cell(0.125);
    s.at(1, 1) = Label("z");
    for (int f : {kSheetCsv, kSheetTxt, kSheetTxtTab}) {
        const std::string path = dir.file("r" + std::to_string(f));
        ASSERT_EQ(test::Code(WriteTextSheet(s, path, f)), 0);
        std::string sep = f == kSheetTxtTab ? "\t" : "";
        Result<Sheet> back =
            f == kSheetTxt ? ReadFixedWidthSheet(path) : ReadDelimitedSheet(path, sep);
        ASSERT_TRUE(back.ok()) << back.error().description;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) EXPECT_EQ(back->at(r, c), s.at(r, c)) << f << r << c;
        }
    }
    Sheet keep = FiveAndX();
    std::string sep = ";";
    EXPECT_EQ(test::Code(ReadDelimitedSheet(dir.file("missing.csv"), sep)), 189);
    EXPECT_EQ(test::Code(ReadFixedWidthSheet(dir.path())), 189);
    EXPECT_EQ(test::Code(ReadDelimitedSheet(dir.path(), sep)), 189);
    EXPECT_EQ(sep, ";");
    EXPECT_EQ(test::Code(WriteTextSheet(keep, dir.path(), kSheetCsv)), 189);
    for (int f : {kSheetCsv, kSheetTxt, kSheetTxtTab}) {
        EXPECT_EQ(test::Code(ImportSheet(keep, dir.file("missing.csv"), f)), 189) << f;
        EXPECT_EQ(test::Code(ImportSheet(keep, dir.path(), f)), 189) << f;
    }
    EXPECT_EQ(keep, FiveAndX());
    ASSERT_EQ(test::Code(WriteTextSheet(Sheet(), dir.file("empty.txt"), kSheetTxt)), 0);
    EXPECT_EQ(test::ReadFile(dir.file("empty.txt")), "");
}

TEST(Pad, CutsOrFills) {
    EXPECT_EQ(PadLeft("ab", 4, ' '), "  ab");
    EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
    EXPECT_EQ(PadLeft("abcdef", 3, ' '), "abc");
    EXPECT_EQ(PadRight("abcdef", 3, ' '), "abc");
}

}  // namespace
}  // namespace kestrel
