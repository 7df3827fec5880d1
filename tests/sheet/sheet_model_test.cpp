#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "sheet/dif_file.h"
#include "sheet/sheet.h"
#include "sheet/text_sheet.h"
#include "sheet_test_support.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(SheetFormat, NamesAndFlags) {
    const struct {
        int format;
        const char* menu;
        const char* extension;
        bool keeps;
    } table[] = {{0, "", "", false},
                 {1, "XLS", "XLS", true},
                 {2, "WKS", "WKS", true},
                 {3, "DIF", "DIF", false},
                 {4, "CSV", "CSV", false},
                 {5, "TXT", "TXT", false},
                 {6, "TXT(tab)", "TXT", false},
                 {7, "", "", false},
                 {-1, "", "", false}};
    for (const auto& t : table) {
        EXPECT_EQ(FormatName(t.format, true), t.menu) << t.format;
        EXPECT_EQ(FormatName(t.format, false), t.extension) << t.format;
        EXPECT_EQ(KeepsFormulas(t.format), t.keeps) << t.format;
    }
    EXPECT_FALSE(XlsAvailable());
}

TEST(Sheet, SizesWithinTheLimits) {
    Sheet unsized;
    EXPECT_FALSE(unsized.sized());
    EXPECT_EQ(unsized.rows(), 0);
    Sheet big(500, 500);
    EXPECT_EQ(big.rows(), 99);
    EXPECT_EQ(big.columns(), 26);
    EXPECT_TRUE(big.contains(98, 25));
    EXPECT_FALSE(big.contains(99, 0));
    EXPECT_FALSE(big.contains(0, -1));
    EXPECT_TRUE(IsEmpty(big.at(98, 25)));
}

TEST(FormatSheetNumber, WritesScientificTextWithAPoint) {
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5E0"},
        {10, "1.0E1"},
        {0, "0.0E0"},
        {-2.5, "-2.5E0"},
        {0.001, "1.0E-3"},
        {123456789012345.0, "1.23456789012E14"},
        {1.0 / 3, "3.33333333333E-1"},
        {-9.999999999999, "-1.0E1"},
        {6.02214076e23, "6.02214076E23"},
        {std::numeric_limits<double>::infinity(), "ERR"},
        {std::nan(""), "ERR"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatSheetNumber(value), text) << value;
}

TEST(SheetNumbers, KeepTheirOwnRulesInEveryLocale) {
    // The C library itself writes decimal commas here, as in a window program whose toolkit set
    // the process locale from the environment.
    test::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "localedef could not build the test locale";
    test::ScopedProcessLocale process(comma);
    ASSERT_TRUE(process.ok());
    Sheet s(1, 2);
    s.at(0, 0) = Cell(2.75);
    s.at(0, 1) = Cell(-1234.5);
    for (char decimal : {'.', ','}) {
        SCOPED_TRACE(decimal);
        test::NumberFormatGuard user(decimal);
        // To the Organiser and in DIF files always a point; CSV and text files follow the user.
        EXPECT_EQ(FormatSheetNumber(2.75), "2.75E0");
        EXPECT_EQ(FormatSheetNumber(-1234.5), "-1.2345E3");
        EXPECT_NE(FormatDifSheet(s).find("\r\n0,2.75\r\nV\r\n0,-1234.5\r\nV\r\n"),
                  std::string::npos);
        const std::string d(1, decimal);
        EXPECT_EQ(FormatTextSheet(s, kSheetCsv), "\"2" + d + "75\",\"-1234" + d + "5\",\r\n");
        EXPECT_EQ(FormatTextSheet(s, kSheetTxtTab), "2" + d + "75\t-1234" + d + "5\t\r\n");
        std::string separator;
        EXPECT_EQ(ParseDelimitedSheet(FormatTextSheet(s, kSheetCsv), separator).at(0, 1),
                  Cell(-1234.5));
        EXPECT_EQ(ParseFixedWidthSheet(FormatTextSheet(s, kSheetTxt)).at(0, 0), Cell(2.75));
    }
}

TEST(ImportSheet, FormatsWithoutReaderDoNothing) {
    test::TempDir dir;
    test::WriteFile(dir.file("x"), "1;2\n");
    Sheet s(2, 2);
    s.at(1, 1) = Label("keep");
    const Sheet before = s;
    for (int f : {0, 1, 7, 100}) {
        EXPECT_EQ(test::Code(ImportSheet(s, dir.file("x"), f)), 0) << f;
        EXPECT_EQ(s, before) << f;
        EXPECT_EQ(test::Code(ExportSheet(s, dir.file("out" + std::to_string(f)), f)), 0) << f;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out" + std::to_string(f)))) << f;
    }
}

TEST(ImportSheet, MissingFiles) {
    test::TempDir dir;
    Sheet s(2, 2);
    s.at(1, 1) = Label("keep");
    const Sheet before = s;
    for (int f : {3, 4, 5, 6}) {
        EXPECT_EQ(test::Code(ImportSheet(s, dir.file("none"), f)), 189) << f;
        EXPECT_EQ(s, before) << f;
    }
    EXPECT_EQ(test::Code(ImportSheet(s, dir.file("none.wks"), kSheetWks)), 0);
    EXPECT_EQ(s, Sheet(1, 1));
    EXPECT_TRUE(std::filesystem::exists(dir.file("none.wks")));
}

TEST(ImportSheet, ErrorsNameTheFileAndTheFailingCall) {
    test::TempDir dir;
    const std::string folder = dir.file("no/such");
    for (int f = kSheetWks; f <= kSheetTxtTab; ++f) {
        // The WKS reader creates a missing file, so only a missing folder stops it.
        const std::string path = folder + "/Budget." + FormatName(f, false);
        Sheet s;
        const Status read = ImportSheet(s, path, f);
        ASSERT_FALSE(read.ok()) << f;
        EXPECT_EQ(read.error().errnum, ENOENT) << f;
        EXPECT_EQ(read.error().source, "open") << f;
        EXPECT_EQ(read.error().description.rfind(path + ": ", 0), 0u) << read.error().description;

        const Status written = ExportSheet(Sheet(1, 1), path, f);
        ASSERT_FALSE(written.ok()) << f;
        EXPECT_EQ(written.error().errnum, ENOENT) << f;
        EXPECT_NE(written.error().description.find(path), std::string::npos)
            << written.error().description;
    }
}

TEST(ImportSheet, CsvDetectsCommasAndSemicolons) {
    test::NumberFormatGuard point('.');
    test::TempDir dir;
    test::WriteFile(dir.file("c.csv"), "\"5\",\"x\",\r\n");
    test::WriteFile(dir.file("s.csv"), "1;2.75;abc\r\n");
    Sheet s;
    ASSERT_EQ(test::Code(ImportSheet(s, dir.file("c.csv"), kSheetCsv)), 0);
    EXPECT_EQ(s.at(0, 0), Cell(int16_t{5}));
    EXPECT_EQ(s.at(0, 1), Label("x"));
    ASSERT_EQ(test::Code(ImportSheet(s, dir.file("s.csv"), kSheetCsv)), 0);
    EXPECT_EQ(s.at(0, 1), Cell(2.75));
    EXPECT_EQ(s.at(0, 2), Label("abc"));
}

TEST(ExportSheet, UnsizedSheetsGiveEmptyFiles) {
    test::TempDir dir;
    const std::pair<int, std::size_t> sizes[] = {{2, 10}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto& [f, size] : sizes) {
        const std::string path = dir.file("e" + std::to_string(f));
        ASSERT_EQ(test::Code(ExportSheet(Sheet(), path, f)), 0) << f;
        EXPECT_EQ(std::filesystem::file_size(path), size) << f;
    }
    ASSERT_EQ(test::Code(ExportSheet(Sheet(), dir.file("e3"), kSheetDif)), 0);
    Sheet back;
    EXPECT_EQ(test::Code(ImportSheet(back, dir.file("e3"), kSheetDif)), 188);  // counts of 0
}

TEST(ExportSheet, EveryFormatReadsBackItsCells) {
    test::NumberFormatGuard comma(',');
    Sheet s(2, 2);
    s.at(0, 0) = Cell(int16_t{-12});
    s.at(0, 1) = Cell(2.5);
    s.at(1, 0) = Label("word");
    test::TempDir dir;
    for (int f = 2; f <= 6; ++f) {
        const std::string path = dir.file("f" + std::to_string(f));
        ASSERT_EQ(test::Code(ExportSheet(s, path, f)), 0) << f;
        Sheet back;
        ASSERT_EQ(test::Code(ImportSheet(back, path, f)), 0) << f;
        EXPECT_EQ(back.at(0, 1), Cell(2.5)) << f;
        EXPECT_EQ(back.at(1, 0), Label("word")) << f;
        if (f == kSheetDif) {
            EXPECT_EQ(back.at(0, 0), Cell(-12.0));
        } else {
            EXPECT_EQ(back.at(0, 0), Cell(int16_t{-12})) << f;
        }
    }
}

}  // namespace
}  // namespace kestrel
