// Real spreadsheet programs judge the files Kestrel writes, and Kestrel reads what they write.
// Each test is skipped when its program is not installed (scripts/packages/sheet.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sheet/dif_file.h"
#include "sheet/sheet.h"
#include "sheet/text_sheet.h"
#include "sheet/wks_file.h"
#include "sheet_test_support.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Comma-separated lines with optional double quotes ("" inside stands for one quote).
Rows ParseCsv(const std::string& text) {
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

std::string At(const Rows& rows, std::size_t r, std::size_t c) {
    return r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string("<missing>");
}

// wks2csv prints a header line first and counts it as row 1 in the formulas it prints: every
// row number there is one more than in the sheet.
std::string ShiftRowsDown(const std::string& formula) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    std::size_t i = 0;
    while (i < formula.size()) {
        // A reference: [$]LETTER[$]DIGITS, not preceded by a letter or "$".
        std::size_t j = i;
        const bool start = i == 0 || (!letter(formula[i - 1]) && formula[i - 1] != '$');
        if (start && j < formula.size() && formula[j] == '$') ++j;
        if (start && j < formula.size() && formula[j] >= 'A' && formula[j] <= 'Z') {
            ++j;
            if (j < formula.size() && formula[j] == '$') ++j;
            std::size_t k = j;
            while (k < formula.size() && digit(formula[k])) ++k;
            if (k > j) {
                out += formula.substr(i, j - i) +
                       std::to_string(std::stoi(formula.substr(j, k - j)) - 1);
                i = k;
                continue;
            }
        }
        out += formula[i++];
    }
    return out;
}

struct JudgedFormula {
    const char* kestrel;  // as the Organiser writes it
    const char* libwps;   // as wks2csv prints it (its own function names and ";")
};

// Every formula is written in row 1 (the second row) so that relative references point up.
const JudgedFormula kFormulas[] = {
    {"A1+B1*2", "A1+B1*2"},
    {"A1-B1-D1", "A1-B1-D1"},
    {"A1-(B1-D1)", "A1-(B1-D1)"},
    {"(A1+B1)/2", "(A1+B1)/2"},
    {"-(A1-B1)", "-(A1-B1)"},
    {"2**3**2", "2^3^2"},
    {"$A$1*B$1", "$A$1*B$1"},
    {"SUM(A1:B1)", "Sum(A1:B1)"},
    {"IF(A1>1,A1,B1)", "IF(A1>1;A1;B1)"},
    {"A1>0 AND B1<>2", "And(A1>0;B1<>2)"},
    {"NOT A1", "Not(A1)"},
    {"ROUND(B1/3,2)", "Round(B1/3;2)"},
    {"MAX(A1,MIN(B1,D1))", "Max(A1;Min(B1;D1))"},
    {"CHOOSE(2,A1,B1)", "Choose(2;A1;B1)"},
    {"MOD(A1,2)", "Mod(A1;2)"},
    {"VAR(A1:D1)", "Var(A1:D1)"},
    {"STD(A1,B1)", "StDev(A1;B1)"},
    {"COUNT(A1:D1)", "COUNT(A1:D1)"},
    {"ABS(D1)", "Abs(D1)"},
    {"PI*2", "Pi()*2"},
    {"-2**2", "-(2^2)"},
};

// The value the Organiser sends after each formula (made up: what matters is that it shows).
int OrganiserValue(std::size_t column) {
    return 100 + static_cast<int>(column);
}

Sheet JudgedSheet() {
    const int n = static_cast<int>(std::size(kFormulas));
    Sheet s(2, n);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Cell(2.5);
    s.at(0, 2) = Label("Hi there");
    s.at(0, 3) = Cell(int16_t{-3});
    s.at(0, 4) = Cell(40000.0);
    for (int c = 0; c < n; ++c) {
        s.at(1, c) = Formula(kFormulas[c].kestrel);
        s.setCachedValue(1, c, OrganiserValue(static_cast<std::size_t>(c)));
    }
    return s;
}

// Skips the calling test when the program is missing, naming how to get it.
#define NEED_PROGRAM_FROM(program, how)                             \
    if (!test::HaveProgram(program)) {                              \
        GTEST_SKIP() << (program) << " is not installed (" how ")"; \
    }
#define NEED_PROGRAM(program) NEED_PROGRAM_FROM(program, "scripts/install-deps sheet")

class Judge : public ::testing::Test {
  protected:
    test::ProgramResult Run(const std::vector<std::string>& argv) {
        return test::RunProgram(argv, home_.path());
    }
    test::TempDir home_;
    test::TempDir dir_;
};

TEST_F(Judge, Wks2csvReadsOurValuesAndFormulas) {
    NEED_PROGRAM("wks2csv");
    const std::string path = dir_.file("judged.wks");
    ASSERT_EQ(test::Code(WriteWksSheet(JudgedSheet(), path)), 0);

    test::ProgramResult values = Run({"wks2csv", path});
    ASSERT_EQ(values.exitCode, 0) << values.out;
    Rows v = ParseCsv(values.out);
    EXPECT_EQ(At(v, 1, 0), "5");
    EXPECT_EQ(At(v, 1, 1), "2.5");
    EXPECT_EQ(At(v, 1, 2), "Hi there");
    EXPECT_EQ(At(v, 1, 3), "-3");
    EXPECT_EQ(At(v, 1, 4), "40000");
    // Formula cells show the Organiser's value; wks2csv does not recalculate.
    for (std::size_t c = 0; c < std::size(kFormulas); ++c) {
        EXPECT_EQ(At(v, 2, c), std::to_string(OrganiserValue(c))) << kFormulas[c].kestrel;
    }

    test::ProgramResult formulas = Run({"wks2csv", "-F", path});
    ASSERT_EQ(formulas.exitCode, 0) << formulas.out;
    Rows f = ParseCsv(formulas.out);
    for (std::size_t c = 0; c < std::size(kFormulas); ++c) {
        EXPECT_EQ(ShiftRowsDown(At(f, 2, c)), std::string("=") + kFormulas[c].libwps)
            << kFormulas[c].kestrel;
    }
}

TEST_F(Judge, Wks2csvAndKestrelAgreeOnTheRealFile) {
    NEED_PROGRAM("wks2csv");
    const std::string path = KESTREL_SOURCE_DIR "/tests/sheet/data/testLotus123.wks";
    test::ProgramResult formulas = Run({"wks2csv", "-F", path});
    ASSERT_EQ(formulas.exitCode, 0);
    Rows f = ParseCsv(formulas.out);
    Result<Sheet> read = ReadWksSheet(path);
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& s = *read;
    for (int r = 1; r < s.rows(); ++r) {
        EXPECT_EQ(ShiftRowsDown(At(f, static_cast<std::size_t>(r) + 1, 2)),
                  std::get<std::string>(s.at(r, 2)));
        EXPECT_EQ(At(f, static_cast<std::size_t>(r) + 1, 0), std::to_string(r));
    }
}

TEST_F(Judge, GnumericReadsOurWksValues) {
    // Gnumeric evaluates no Lotus formulas here and misreads negative relative references, so
    // it judges the constant cells and the values stored with the formulas.
    NEED_PROGRAM("ssconvert");
    const std::string path = dir_.file("judged.wks");
    ASSERT_EQ(test::Code(WriteWksSheet(JudgedSheet(), path)), 0);
    test::ProgramResult r = Run({"ssconvert", "-T", "Gnumeric_stf:stf_csv", path, "fd://1"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Rows v = ParseCsv(r.out);
    EXPECT_EQ(At(v, 0, 0), "5");
    EXPECT_EQ(At(v, 0, 1), "2.5");
    EXPECT_EQ(At(v, 0, 2), "Hi there");
    EXPECT_EQ(At(v, 0, 3), "-3");
    EXPECT_EQ(At(v, 0, 4), "40000");
    for (std::size_t c = 0; c < std::size(kFormulas); ++c) {
        EXPECT_EQ(At(v, 1, c), std::to_string(OrganiserValue(c))) << kFormulas[c].kestrel;
    }
}

TEST_F(Judge, LibreOfficeComputesOurFormulas) {
    const std::string office = test::HaveProgram("soffice") ? "soffice" : "libreoffice";
    // Not in the package lists: about 300 MB for one test.
    NEED_PROGRAM_FROM(office,
                      "sudo apt-get install --no-install-recommends libreoffice-calc-nogui");
    const std::string path = dir_.file("judged.wks");
    ASSERT_EQ(test::Code(WriteWksSheet(JudgedSheet(), path)), 0);
    test::ProgramResult r = test::RunProgram(
        {office, "--headless", "--convert-to", "csv", "--outdir", dir_.path(), path}, home_.path(),
        180);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Rows v = ParseCsv(test::ReadFile(dir_.file("judged.csv")));
    // A1 = 5, B1 = 2.5, D1 = -3 (numbers as LibreOffice shows them).
    const std::pair<int, double> expected[] = {{0, 10},   {1, 5.5}, {2, -0.5}, {3, 3.75},
                                               {4, -2.5}, {5, 64},  {6, 12.5}, {7, 7.5},
                                               {8, 5},    {14, 1},  {20, -4}};
    for (const auto& [column, value] : expected) {
        EXPECT_DOUBLE_EQ(std::stod(At(v, 1, static_cast<std::size_t>(column))), value)
            << kFormulas[column].kestrel;
    }
    EXPECT_EQ(At(v, 0, 2), "Hi there");
}

TEST_F(Judge, GnumericReadsOurDif) {
    NEED_PROGRAM("ssconvert");
    test::NumberFormatGuard comma(',');  // DIF keeps the point whatever the locale
    Sheet s(2, 4);
    s.at(0, 0) = Cell(int16_t{5});
    s.at(0, 1) = Cell(2.75);
    s.at(0, 2) = Label("a b");
    s.at(1, 0) = Cell(-1e-7);
    s.at(1, 1) = Formula("A1+1");
    s.at(1, 3) = Cell(int16_t{-32768});
    const std::string path = dir_.file("ours.dif");
    ASSERT_EQ(test::Code(WriteDifSheet(s, path)), 0);
    test::ProgramResult r = Run({"ssconvert", "-T", "Gnumeric_stf:stf_csv", path, "fd://1"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Rows v = ParseCsv(r.out);
    EXPECT_EQ(At(v, 0, 0), "5");
    EXPECT_EQ(At(v, 0, 1), "2.75");
    EXPECT_EQ(At(v, 0, 2), "a b");
    EXPECT_DOUBLE_EQ(std::stod(At(v, 1, 0)), -1e-7);
    EXPECT_EQ(At(v, 1, 1), "A1+1");  // DIF has no formulas: the text
    EXPECT_EQ(At(v, 1, 2), "");
    EXPECT_EQ(At(v, 1, 3), "-32768");
}

TEST_F(Judge, KestrelReadsGnumericsDifAndCsv) {
    NEED_PROGRAM("ssconvert");
    test::NumberFormatGuard point('.');
    const std::string source = dir_.file("source.csv");
    test::WriteFile(source, "1,2.5,x y\n-3,\"a,b\",\n40000,0.001,\"q\"\"r\"\n");
    const std::string dif = dir_.file("theirs.dif");
    const std::string csv = dir_.file("theirs.csv");
    ASSERT_EQ(Run({"ssconvert", source, dif}).exitCode, 0);
    ASSERT_EQ(Run({"ssconvert", "-T", "Gnumeric_stf:stf_csv", source, csv}).exitCode, 0);

    Sheet d;
    ASSERT_EQ(test::Code(ImportSheet(d, dif, kSheetDif)), 0);
    ASSERT_EQ(d.rows(), 3);
    ASSERT_EQ(d.columns(), 3);
    EXPECT_EQ(d.at(0, 0), Cell(1.0));
    EXPECT_EQ(d.at(0, 1), Cell(2.5));
    EXPECT_EQ(d.at(0, 2), Label("x y"));
    EXPECT_EQ(d.at(1, 0), Cell(-3.0));
    EXPECT_EQ(d.at(1, 1), Label("a,b"));
    EXPECT_TRUE(IsEmpty(d.at(1, 2)));
    EXPECT_EQ(d.at(2, 0), Cell(40000.0));
    EXPECT_EQ(d.at(2, 1), Cell(0.001));
    EXPECT_EQ(d.at(2, 2), Label("q\"r"));  // Gnumeric writes the inner quote as it is

    Sheet c;
    ASSERT_EQ(test::Code(ImportSheet(c, csv, kSheetCsv)), 0);
    ASSERT_EQ(c.rows(), 3);
    ASSERT_EQ(c.columns(), 3);
    EXPECT_EQ(c.at(0, 0), Cell(int16_t{1}));
    EXPECT_EQ(c.at(0, 1), Cell(2.5));
    EXPECT_EQ(c.at(0, 2), Label("x y"));
    EXPECT_EQ(c.at(1, 0), Cell(int16_t{-3}));
    EXPECT_EQ(c.at(1, 1), Label("a,b"));
    EXPECT_EQ(c.at(1, 2), Label(""));
    EXPECT_EQ(c.at(2, 0), Cell(40000.0));
    EXPECT_EQ(c.at(2, 1), Cell(0.001));
    EXPECT_EQ(c.at(2, 2), Label("q\"r"));
}

}  // namespace
}  // namespace kestrel
