#include "app/default_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

const std::string kReference =
    std::string(KESTREL_SOURCE_DIR) + "/tests/app/data/Kestrel.ini.default";

TEST(DefaultIni, TextIsTheCheckedInFileByteForByte) {
    std::string reference = test::ReadFile(kReference);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(DefaultIniText(), reference);
}

TEST(DefaultIni, HasItsShape) {
    std::string text = DefaultIniText();
    // 149 lines plus the final empty one, each with CR LF, and no bare LF or CR.
    std::size_t crlf = 0;
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) {
        ++crlf;
    }
    EXPECT_EQ(crlf, 150u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 150);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 150);
    EXPECT_TRUE(text.ends_with("terminate Kestrel?\"\r\n\r\n"));
    EXPECT_NE(text.find("\r\nDataFileType = 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDownloadPath=\r\n"), std::string::npos);
    for (std::string_view line : DefaultIniLines()) {
        EXPECT_FALSE(line.ends_with(" ")) << line;
        EXPECT_EQ(line.find_first_of("\r\n\t"), std::string_view::npos) << line;
    }
    EXPECT_GE(text.size(), 100u);
}

TEST(DefaultIni, WriteReplacesAnOldFileAndFailsCleanly) {
    test::TempDir dir;
    std::string path = dir.file("Kestrel.ini");
    test::WriteFile(path, "[Settings]\r\nPort=3\r\n");
    ASSERT_TRUE(WriteDefaultIni(path).ok());
    EXPECT_EQ(test::ReadFile(path), DefaultIniText());

    ErrorRecord err = WriteDefaultIni(dir.file("no/such/folder/Kestrel.ini"));
    EXPECT_EQ(err.number, ENOENT);
    EXPECT_FALSE(err.description.empty());

    std::string ro = dir.file("ro.ini");
    test::WriteFile(ro, "short");
    ::chmod(ro.c_str(), 0444);
    EXPECT_EQ(WriteDefaultIni(ro).number, EACCES);
    EXPECT_EQ(test::ReadFile(ro), "short");
}

}  // namespace
}  // namespace kestrel
