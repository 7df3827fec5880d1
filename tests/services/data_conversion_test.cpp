#include "services/data_conversion.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

struct CsvCase {
    const char* what;
    char sep;
    Bytes record;  // TAB-separated, as the Organiser sends it
    Bytes line;    // as the PC file holds it
};
// Test names show the case, not its bytes.
void PrintTo(const CsvCase& c, std::ostream* os) {
    *os << c.what;
}

class CsvRoundTrip : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvRoundTrip, WritesTheLineAndReadsTheRecordBack) {
    const CsvCase& c = GetParam();
    EXPECT_EQ(TabToCsv(c.record, c.sep), c.line) << c.what;
    EXPECT_EQ(CsvToTab(c.line, c.sep), c.record) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRoundTrip,
    ::testing::Values(CsvCase{"separator in a field", ',', "Smith\tJohn\t12 Main St, Leeds",
                              "Smith,John,\"12 Main St, Leeds\""},
                      CsvCase{"quote in a field", ',', "say \"hi\"\tx", "\"say \"\"hi\"\"\",x"},
                      CsvCase{"quoted first field", ',', "a,b\tc", "\"a,b\",c"},
                      CsvCase{"comma with semicolon", ';', "1,5\tpart;two\tz",
                              "1,5;\"part;two\";z"},
                      CsvCase{"blanks kept, not quoted", ',', "  \t x ", "  , x "},
                      CsvCase{"empty middle field", ',', "a\t\tb", "a,,b"},
                      CsvCase{"empty record", ',', "", ""},
                      CsvCase{"quote alone", ';', "\"", "\"\"\"\""}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::to_string(info.index); });

TEST(CsvToTab, DropsTrailingEmptyFields) {
    EXPECT_EQ(CsvToTab("a,b,,", ','), "a\tb");
    EXPECT_EQ(CsvToTab(",,", ','), "");
}

TEST(CsvToTab, ReadsQuotesOfForeignFiles) {
    // A quote inside an unquoted field stands for itself; a doubled one for one.
    EXPECT_EQ(CsvToTab("5\" disk,b", ','), "5\" disk\tb");
    EXPECT_EQ(CsvToTab("a\"\"b", ','), "a\"b");
    // A quoted field that the line ends inside.
    EXPECT_EQ(CsvToTab("\"open", ','), "open");
    // A quoted field after a separator, with the separator inside it.
    EXPECT_EQ(CsvToTab("x;\"y;z\";w", ';'), "x\ty;z\tw");
}

TEST(TabToCsv, TrailingEmptyFieldsStayInTheLine) {
    EXPECT_EQ(TabToCsv("a\tb\t\t", ','), "a,b,,");
}

}  // namespace
}  // namespace kestrel
