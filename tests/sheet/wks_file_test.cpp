#include "sheet/wks_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sheet/sheet.h"
#include "sheet_test_support.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::B;

const Bytes kBegin = B({0x00, 0x00, 0x02, 0x00, 0x04, 0x04});
const Bytes kEnd = B({0x01, 0x00, 0x00, 0x00});

Sheet OneCell(int rows, int columns, int row, int column, Cell cell) {
    Sheet s(rows, columns);
    s.at(row, column) = std::move(cell);
    return s;
}

// A formula cell with the value the Organiser sent after it.
Sheet FormulaWithValue(int rows, int columns, int row, int column, const char* formula,
                       double value) {
    Sheet s = OneCell(rows, columns, row, column, Formula(formula));
    s.setCachedValue(row, column, value);
    return s;
}

TEST(WriteWksSheet, WritesTheRecordsByteForByte) {
    struct Case {
        const char* name;
        Sheet sheet;
        Bytes cells;
    };
    const Case cases[] = {
        {"unsized", Sheet(), Bytes()},
        {"integer 5 in B3", OneCell(3, 2, 2, 1, Cell(int16_t{5})),
         B({0x0D, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00})},
        {"label Hi in C2", OneCell(2, 3, 1, 2, Label("Hi")),
         B({0x0F, 0x00, 0x09, 0x00, 0xFF, 0x02, 0x00, 0x01, 0x00, 0x27, 0x48, 0x69, 0x00})},
        {"number 1.5 in A1", OneCell(1, 1, 0, 0, Cell(1.5)),
         B({0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0xF8, 0x3F})},
        {"formula =A1 in A2", OneCell(2, 1, 1, 0, Formula("A1")),
         B({0x10, 0x00, 0x15, 0x00, 0xF1, 0x00, 0x00, 0x01, 0x00, 0,    0,    0,   0,
            0,    0,    0,    0,    0x06, 0x00, 0x01, 0x00, 0x80, 0xFF, 0xBF, 0x03})},
        {"formula =A1 in A2 with its value -2.5", FormulaWithValue(2, 1, 1, 0, "A1", -2.5),
         B({0x10, 0x00, 0x15, 0x00, 0xF1, 0x00, 0x00, 0x01, 0x00, 0,    0,    0,   0,
            0,    0,    0x04, 0xC0, 0x06, 0x00, 0x01, 0x00, 0x80, 0xFF, 0xBF, 0x03})},
        {"formula that cannot be encoded", OneCell(1, 1, 0, 0, Formula("ANDY")),
         B({0x10, 0x00, 0x11, 0x00, 0xF1, 0x00, 0x00, 0x00, 0x00, 0, 0,
            0,    0,    0,    0,    0,    0,    0x02, 0x00, 32,   3})},
        {"empty sheet", Sheet(5, 5), Bytes()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatWksSheet(c.sheet), kBegin + c.cells + kEnd) << c.name;
    }
    test::TempDir dir;
    const std::string path = dir.file("b.wks");
    test::WriteFile(path, "old content that is longer than the new file");
    ASSERT_EQ(test::Code(WriteWksSheet(Sheet(), path)), 0);
    EXPECT_EQ(test::ReadFile(path), kBegin + kEnd);
}

TEST(ReadWksSheet, ReadsTheCellRecords) {
    Bytes file = kBegin;
    file += B({0x0D, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x00, 0x02, 0x00, 0xFB, 0xFF});   // B3 = -5
    file += B({0x0F, 0x00, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, '^', 'X', 0});  // centred
    file += B({0x10, 0x00, 0x10, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x00, 0,
               0,    0,    0,    0,    0,    0,    0,    0x01, 0x00, 7});  // code 7: not decodable
    file += B({0x1B, 0x00, 0x02, 0x00, 0x12, 0x34});                       // unknown record
    file += B({0x0E, 0x00, 0x0D, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00}) + DoubleToBytes(2.25);
    file += B({0x0D, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00});  // replaces
    file += kEnd;
    Sheet s = ParseWksSheet(file);
    ASSERT_EQ(s.rows(), 4);
    ASSERT_EQ(s.columns(), 3);
    EXPECT_EQ(s.at(2, 1), Cell(int16_t{7}));
    EXPECT_EQ(s.at(0, 0), Label("X"));
    EXPECT_EQ(s.at(3, 0), Formula("ERR"));
    EXPECT_EQ(s.at(0, 2), Cell(2.25));
    EXPECT_TRUE(IsEmpty(s.at(1, 1)));
}

TEST(ReadWksSheet, TheRealFileGivesIntegersAndProducts) {
    Result<Sheet> read = ReadWksSheet(KESTREL_SOURCE_DIR "/tests/sheet/data/testLotus123.wks");
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& s = *read;
    ASSERT_EQ(s.rows(), 11);
    ASSERT_EQ(s.columns(), 3);
    EXPECT_EQ(s.at(0, 0), Label("X"));
    EXPECT_EQ(s.at(0, 1), Label("Y"));
    EXPECT_EQ(s.at(0, 2), Label("Z"));
    for (int r = 1; r <= 10; ++r) {
        EXPECT_EQ(s.at(r, 0), Cell(int16_t(r)));
        EXPECT_EQ(s.at(r, 1), Cell(int16_t(11 - r)));
        const std::string n = std::to_string(r + 1);
        EXPECT_EQ(s.at(r, 2), Formula("A" + n + "*B" + n));
    }
}

TEST(ReadWksSheet, SurvivesDamagedRecords) {
    const Bytes cell = B({0x0D, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00});
    struct Case {
        const char* name;
        Bytes file;
        int rows, columns;
        Cell a1;
    };
    const Case cases[] = {
        {"empty file", Bytes(), 1, 1, Cell{}},
        {"only column 30", B({0x0D, 0, 7, 0, 0xFF, 30, 0, 0, 0, 1, 0}), 1, 1, Cell{}},
        {"row 99", B({0x0D, 0, 7, 0, 0xFF, 0, 0, 99, 0, 1, 0}), 1, 1, Cell{}},
        {"negative column", B({0x0D, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}), 1, 1, Cell{}},
        {"huge row", B({0x0D, 0, 7, 0, 0xFF, 0, 0, 0xFF, 0x7F, 1, 0}), 1, 1, Cell{}},
        {"truncated header after a cell", cell + B({0x0D, 0x00}), 1, 1, Cell(int16_t{9})},
        {"length past the end", cell + B({0x0D, 0, 0xFF, 0xFF, 0xFF, 0, 0, 5, 0}), 1, 1,
         Cell(int16_t{9})},
        {"truncated integer", B({0x0D, 0, 7, 0, 0xFF, 0, 0, 0, 0, 1}), 1, 1, Cell{}},
        {"truncated number", B({0x0E, 0, 13, 0, 0xFF, 0, 0, 0, 0, 1, 2, 3}), 1, 1, Cell{}},
        {"short label", B({0x0F, 0, 3, 0, 0xFF, 0, 0}), 1, 1, Cell{}},
        {"label without zero", B({0x0F, 0, 7, 0, 0xFF, 0, 0, 0, 0, '\'', 'a'}), 1, 1, Label("a")},
        {"short formula", B({0x10, 0, 10, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 1, Cell{}},
        {"formula without code",
         B({0x10, 0, 15, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 1, Formula("ERR")},
        {"formula string without zero",
         B({0x10, 0, 18, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 6, 'a', 'b'}), 1, 1,
         Formula("ERR")},
        {"NaN number", B({0x0E, 0, 13, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), 1, 1,
         Formula("ERR")},
    };
    for (const auto& c : cases) {
        Sheet s = ParseWksSheet(c.file);
        EXPECT_EQ(s.rows(), c.rows) << c.name;
        EXPECT_EQ(s.columns(), c.columns) << c.name;
        EXPECT_EQ(s.at(0, 0), c.a1) << c.name;
    }
}

TEST(ReadWksSheet, MissingFileIsCreatedEmpty) {
    test::TempDir dir;
    const std::string path = dir.file("new.wks");
    Sheet s(3, 3);
    s.at(1, 1) = Cell(int16_t{1});
    ASSERT_EQ(test::Code(ImportSheet(s, path, kSheetWks)), 0);
    EXPECT_EQ(s, Sheet(1, 1));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(ReadWksSheet, OpenFailuresLeaveTheSheetAlone) {
    test::TempDir dir;
    const Sheet before = OneCell(2, 2, 1, 1, Label("keep"));
    Sheet s = before;
    test::WriteFile(dir.file("plain"), "x");
    // A folder; a missing folder; a file where a folder should be.
    for (const std::string& path :
         {dir.path(), dir.file("no/such/folder.wks"), dir.file("plain/x.wks")}) {
        EXPECT_EQ(test::Code(ReadWksSheet(path)), 189) << path;
        EXPECT_EQ(test::Code(ImportSheet(s, path, kSheetWks)), 189) << path;
    }
    EXPECT_EQ(test::Code(WriteWksSheet(before, dir.path())), 189);
    EXPECT_EQ(s, before);
}

TEST(ReadWksSheet, ReadOnlyFileCanBeRead) {
    test::TempDir dir;
    const std::string path = dir.file("ro.wks");
    ASSERT_EQ(test::Code(WriteWksSheet(OneCell(1, 1, 0, 0, Cell(int16_t{3})), path)), 0);
    ::chmod(path.c_str(), 0444);
    Result<Sheet> s = ReadWksSheet(path);
    ASSERT_TRUE(s.ok()) << s.error().description;
    EXPECT_EQ(s->at(0, 0), Cell(int16_t{3}));
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: file permissions are not enforced (run the tests as an "
                        "ordinary user)";
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(test::Code(ReadWksSheet(path)), 199);
}

TEST(WksRoundTrip, KeepsEveryKindAndShrinksToTheLastCell) {
    Sheet s(6, 5);
    s.at(0, 0) = Cell(int16_t{-32768});
    s.at(0, 1) = Cell(3.0e-7);
    s.at(1, 0) = Label("");
    s.at(1, 2) = Label("text with blanks");
    s.at(2, 1) = Formula("SUM(A1:A2)+$B$1*2");
    s.at(3, 3) = Formula("IF(A1>0,\"yes\",\"no\")");
    test::TempDir dir;
    ASSERT_EQ(test::Code(WriteWksSheet(s, dir.file("r.wks"))), 0);
    Result<Sheet> read = ReadWksSheet(dir.file("r.wks"));
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& back = *read;
    ASSERT_EQ(back.rows(), 4);
    ASSERT_EQ(back.columns(), 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(back.at(r, c), s.at(r, c)) << r << "," << c;
    }
}

}  // namespace
}  // namespace kestrel
