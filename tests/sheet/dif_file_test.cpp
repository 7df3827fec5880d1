#include "sheet/dif_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet_test_support.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string Header(const std::string& vectors, const std::string& tuples) {
    return Lines({"TABLE", "0,1", "\"\"", "VECTORS", "0," + vectors, "\"\"", "TUPLES",
                  "0," + tuples, "\"\"", "DATA", "0,0", "\"\""});
}

TEST(WriteDifSheet, WritesHeaderAndTuples) {
    Sheet s(1, 2);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Label("x");
    EXPECT_EQ(FormatDifSheet(s),
              Header("2", "1") + Lines({"-1,0", "BOT", "0,5", "V", "1,0", "\"x\"", "-1,0", "EOD"}));

    Sheet kinds(1, 4);
    kinds.at(0, 0) = Formula("A1+1");
    kinds.at(0, 2) = Cell(-2.5);
    kinds.at(0, 3) = Label("say \"hi\"");
    EXPECT_EQ(FormatDifSheet(kinds),
              Header("4", "1") + Lines({"-1,0", "BOT", "1,0", "\"A1+1\"", "1,0", "\"\"", "0,-2.5",
                                        "V", "1,0", "\"say \"\"hi\"\"\"", "-1,0", "EOD"}));

    EXPECT_EQ(FormatDifSheet(Sheet()), Header("0", "0") + Lines({"-1,0", "EOD"}));
}

TEST(WriteDifSheet, NumbersKeepThePointInACommaLocale) {
    test::NumberFormatGuard comma(',');
    Sheet s(1, 1);
    s.at(0, 0) = Cell(1234.5);
    EXPECT_NE(FormatDifSheet(s).find("\r\n0,1234.5\r\nV\r\n"), std::string::npos);
}

TEST(ReadDifSheet, ReadsBackWhatItWrites) {
    test::NumberFormatGuard comma(',');  // DIF numbers never follow the locale
    Sheet s(2, 3);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Label("x");
    s.at(1, 2) = Cell(0.1);
    test::TempDir dir;
    ASSERT_EQ(test::Code(WriteDifSheet(s, dir.file("a.dif"))), 0);
    Result<Sheet> read = ReadDifSheet(dir.file("a.dif"));
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& back = *read;
    ASSERT_EQ(back.rows(), 2);
    ASSERT_EQ(back.columns(), 3);
    EXPECT_EQ(back.at(0, 0), Cell(5.0));  // a double, not an integer
    EXPECT_EQ(back.at(0, 1), Label("x"));
    EXPECT_TRUE(IsEmpty(back.at(0, 2)));
    EXPECT_EQ(back.at(1, 2), Cell(0.1));
}

TEST(ReadDifSheet, ReadsTheValueKinds) {
    const std::string longText(300, 'q');
    std::string text = Lines({"table", "0,1", "\"\"", "vectors", "0,30", "\"\"", "", "Tuples",
                              "0,150.4", "\"\"", "DATA", "0,0", "\"\""});
    text += Lines({"-1,0", "BOT", "0,0", "NA", "0,0", "ERROR", "0,1", "TRUE", "1,0",
                   "\"" + longText + "\"", "0,7", "V", "2,0", "whatever"});
    for (int i = 0; i < 25; ++i) text += Lines({"0," + std::to_string(i), "V"});
    for (int r = 1; r < 120; ++r) text += Lines({"-1,0", "BOT", "0," + std::to_string(r), "V"});
    text += Lines({"-1,0", "EOD"});
    Result<Sheet> read = ParseDifSheet(text);
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& s = *read;
    ASSERT_EQ(s.columns(), 26);
    ASSERT_EQ(s.rows(), 99);
    EXPECT_EQ(s.at(0, 0), Formula("NA"));
    EXPECT_EQ(s.at(0, 1), Formula("ERR"));
    EXPECT_EQ(s.at(0, 2), Formula("TRUE"));
    EXPECT_EQ(s.at(0, 3), Label(longText.substr(0, 250)));
    EXPECT_EQ(s.at(0, 4), Cell(7.0));
    EXPECT_TRUE(IsEmpty(s.at(0, 5)));    // type 2 stores nothing
    EXPECT_EQ(s.at(0, 25), Cell(19.0));  // values 27 to 30 skipped
    EXPECT_EQ(s.at(98, 0), Cell(98.0));
}

TEST(ReadDifSheet, HeaderEndingAfterDataGivesEmptySheet) {
    Result<Sheet> s = ParseDifSheet(Header("2", "3"));
    ASSERT_TRUE(s.ok()) << s.error().description;
    EXPECT_EQ(*s, Sheet(3, 2));
}

// A one-cell file whose string line is line.
std::string OneString(const std::string& line) {
    return Header("1", "1") + Lines({"-1,0", "BOT", "1,0", line, "-1,0", "EOD"});
}

TEST(ReadDifSheet, DoubledQuotesInAStringAreOneQuote) {
    const std::pair<const char*, Cell> cases[] = {
        {"\"He said \"\"hi\"\"\"", Label("He said \"hi\"")},
        {"\"\"\"\"", Label("\"")},
        {"\"\"\"\"\"\"", Label("\"\"")},
        {"\"a\"\"b\" ", Label("a\"b")},
        // Some programs write an inner quote as it is: the string ends at the line's last quote.
        {"\"q\"r\"", Label("q\"r")},
        {"\"\"", Cell{}},
    };
    for (const auto& [line, cell] : cases) {
        Result<Sheet> s = ParseDifSheet(OneString(line));
        ASSERT_TRUE(s.ok()) << line << ": " << s.error().description;
        EXPECT_EQ(s->at(0, 0), cell) << line;
    }
    // Quotes survive the round trip, also where a quote is the whole text or its end.
    Sheet quotes(1, 3);
    quotes.at(0, 0) = Label("He said \"hi\"");
    quotes.at(0, 1) = Label("\"");
    quotes.at(0, 2) = Label("a \"\"b\"");
    Result<Sheet> back = ParseDifSheet(FormatDifSheet(quotes));
    ASSERT_TRUE(back.ok()) << back.error().description;
    EXPECT_EQ(*back, quotes);
    // Cut to 250 characters after the doubling is undone.
    Result<Sheet> cut = ParseDifSheet(OneString("\"" + std::string(600, '"') + "\""));
    ASSERT_TRUE(cut.ok()) << cut.error().description;
    EXPECT_EQ(cut->at(0, 0), Label(std::string(250, '"')));
}

// A tuple of n numbers.
std::string Tuple(int n) {
    std::string t = Lines({"-1,0", "BOT"});
    for (int i = 0; i < n; ++i) t += Lines({"0," + std::to_string(i), "V"});
    return t;
}

TEST(ReadDifSheet, TheDataDecidesTheSizeWhereTheHeaderAnnouncesLess) {
    const std::string tuple3 = Tuple(3);
    const struct {
        const char* name;
        std::string text;
        int rows, columns;
    } cases[] = {
        {"more tuples than announced", Header("3", "1") + tuple3 + tuple3, 2, 3},
        {"more values than announced", Header("1", "2") + tuple3 + tuple3, 2, 3},
        {"fewer of both than announced", Header("5", "4") + tuple3, 4, 5},
        {"more values than the sheet holds", Header("1", "1") + Tuple(30), 1, 26},
    };
    for (const auto& c : cases) {
        Result<Sheet> s = ParseDifSheet(c.text + Lines({"-1,0", "EOD"}));
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().description;
        EXPECT_EQ(s->rows(), c.rows) << c.name;
        EXPECT_EQ(s->columns(), c.columns) << c.name;
    }
}

TEST(ReadDifSheet, ReadsAFileWhoseHeaderUndercountsItsData) {
    // The header announces 3 columns and 6 rows; the data has 4 values in each of 7 tuples.
    Result<Sheet> read = ReadDifSheet(KESTREL_SOURCE_DIR "/tests/sheet/data/mismatched_header.dif");
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& s = *read;
    ASSERT_EQ(s.rows(), 7);
    ASSERT_EQ(s.columns(), 4);
    EXPECT_EQ(s.at(0, 0), Label("Item"));
    EXPECT_EQ(s.at(0, 3), Label("Note"));
    EXPECT_EQ(s.at(1, 1), Cell(12.0));
    EXPECT_EQ(s.at(1, 2), Cell(2.5));
    EXPECT_EQ(s.at(1, 3), Label("loose \"leaf\""));
    EXPECT_TRUE(IsEmpty(s.at(2, 3)));
    EXPECT_EQ(s.at(4, 3), Formula("NA"));
    EXPECT_EQ(s.at(5, 2), Cell(40.19));
    EXPECT_EQ(s.at(6, 0), Label("checked"));
    EXPECT_EQ(s.at(6, 3), Label("yes"));
}

TEST(ReadDifSheet, MalformedFilesGive188AndKeepTheSheet) {
    test::TempDir dir;
    const std::string body = Lines({"-1,0", "BOT", "0,1", "V", "-1,0", "EOD"});
    const std::pair<const char*, std::string> cases[] = {
        {"number line without comma", Lines({"TABLE", "01", "\"\""}) + Header("1", "1") + body},
        {"data line without comma", Header("1", "1") + Lines({"-1,0", "BOT", "01", "V"})},
        {"no VECTORS", Lines({"TUPLES", "0,1", "\"\"", "DATA", "0,0", "\"\""}) + body},
        {"no TUPLES", Lines({"VECTORS", "0,1", "\"\"", "DATA", "0,0", "\"\""}) + body},
        {"count of zero", Header("0", "1") + body},
        {"negative count", Header("1", "-4") + body},
        {"missing string line in header", Lines({"TABLE", "0,1"})},
        {"missing string line in data", Header("1", "1") + Lines({"-1,0", "BOT", "0,1"})},
        {"string without quotes", Header("1", "1") + Lines({"-1,0", "BOT", "1,0", "abc"})},
        {"string without closing quote", Header("1", "1") + Lines({"-1,0", "BOT", "1,0", "\"ab"})},
        {"value before the first BOT", Header("1", "1") + Lines({"0,1", "V"})},
        {"number out of range", Header("1", "1") + Lines({"-1,0", "BOT", "0,1e999", "V"})},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(test::Code(ParseDifSheet(text)), 188) << name;
        // Through the PLAN service's entry, which keeps the sheet it had.
        const std::string path = dir.file("bad.dif");
        test::WriteFile(path, text);
        Sheet s(1, 1);
        s.at(0, 0) = Label("keep");
        EXPECT_EQ(test::Code(ImportSheet(s, path, kSheetDif)), 188) << name;
        EXPECT_EQ(s.at(0, 0), Label("keep")) << name;
    }
}

TEST(ReadDifSheet, HugeCountsAreClampedAndLineEndsMayBeBare) {
    std::string text =
        "VECTORS\n0,100000\n\"\"\nTUPLES\r0,100000\r\"\"\nDATA\n0,0\n\"\"\n"
        "-1,0\nBOT\n1,0\n\"a\"\n-1,0\nEOD\n";
    Result<Sheet> s = ParseDifSheet(text);
    ASSERT_TRUE(s.ok()) << s.error().description;
    EXPECT_EQ(s->rows(), 99);
    EXPECT_EQ(s->columns(), 26);
    EXPECT_EQ(s->at(0, 0), Label("a"));
}

TEST(ReadDifSheet, OpenFailures) {
    test::TempDir dir;
    EXPECT_EQ(test::Code(ReadDifSheet(dir.file("missing.dif"))), 189);
    EXPECT_EQ(test::Code(ReadDifSheet(dir.path())), 189);
    EXPECT_EQ(test::Code(WriteDifSheet(Sheet(), dir.file("no/such/x.dif"))), 189);
    Sheet s;
    EXPECT_EQ(test::Code(ImportSheet(s, dir.file("missing.dif"), kSheetDif)), 189);
    EXPECT_FALSE(s.sized());
}

TEST(ReadDifSheet, AMalformedFileIsNamedWithTheLineAndWhatIsWrong) {
    test::TempDir dir;
    const std::string path = dir.file("Budget.dif");
    test::WriteFile(path, Header("1", "1") + Lines({"-1,0", "BOT", "1,0", "abc"}));
    const Result<Sheet> bad = ReadDifSheet(path);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, kErrNotAllowed);
    EXPECT_EQ(bad.error().description,
              path + ": line 16: a string value without its double quotes");
    EXPECT_EQ(bad.error().source, "ReadDifSheet");

    const Result<Sheet> header = ParseDifSheet(Lines({"TABLE", "0,1"}));
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().description, "line 2: the text ends where a string line belongs");
}

}  // namespace
}  // namespace kestrel
