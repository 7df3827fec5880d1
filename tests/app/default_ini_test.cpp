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

// Byte for byte the checked-in file, which in turn must keep the file's form: the classic text
// first (149 lines and the empty one), then the Linux lines, every line ending in CR LF with no
// bare CR or LF, no tab and no trailing blank.
TEST(DefaultIni, TextIsTheCheckedInFileByteForByte) {
    const std::string reference = test::ReadFile(kReference);
    ASSERT_FALSE(reference.empty());
    const std::string text = DefaultIniText();
    EXPECT_EQ(text, reference);

    const std::string classicEnd = "terminate Kestrel?\"\r\n\r\n";
    const std::size_t end = text.find(classicEnd);
    ASSERT_NE(end, std::string::npos);
    const std::string classic = text.substr(0, end + classicEnd.size());
    EXPECT_EQ(std::count(classic.begin(), classic.end(), '\n'), 150);
    const std::size_t lines = 150 + LinuxIniLines().size();
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')), lines);
    std::vector<std::string_view> all(DefaultIniLines().begin(), DefaultIniLines().end());
    all.insert(all.end(), LinuxIniLines().begin(), LinuxIniLines().end());
    for (std::string_view line : all) {
        EXPECT_FALSE(line.ends_with(" ")) << line;
        EXPECT_EQ(line.find_first_of("\r\n\t"), std::string_view::npos) << line;
    }
}

TEST(DefaultIni, TheLinuxSectionDocumentsPortsOutsidePathsAndServicesInCommentsOnly) {
    std::string linux;
    for (std::string_view line : LinuxIniLines()) {
        EXPECT_TRUE(line.empty() || line[0] == ';') << line;
        linux += std::string(line) + "\n";
    }
    for (const char* part :
         {"[Ports]", "COM1  - COM32    /dev/ttyS0   - /dev/ttyS31",
          "COM33 - COM48    /dev/ttyUSB0 - /dev/ttyUSB15",
          "COM49 - COM64    /dev/ttyACM0 - /dev/ttyACM15", "/dev/serial/by-id/",
          "AllowOutsidePaths", "~/Documents/Psion Files", "dialout", ";ReadableCopies=True",
          "[Services]", "~/.config/kestrel/services", "ServiceTimeout"}) {
        EXPECT_NE(linux.find(part), std::string::npos) << part;
    }
}

TEST(DefaultIni, WriteReplacesAnOldFileAndFailsCleanly) {
    test::TempDir dir;
    std::string path = dir.file("Kestrel.ini");
    test::WriteFile(path, "[Settings]\r\nPort=3\r\n");
    ASSERT_TRUE(WriteDefaultIni(path).ok());
    EXPECT_EQ(test::ReadFile(path), DefaultIniText());

    Status err = WriteDefaultIni(dir.file("no/such/folder/Kestrel.ini"));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().errnum, ENOENT);
    EXPECT_FALSE(err.error().description.empty());

    std::string ro = dir.file("ro.ini");
    test::WriteFile(ro, "short");
    ::chmod(ro.c_str(), 0444);
    const Status refused = WriteDefaultIni(ro);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errnum, EACCES);
    EXPECT_EQ(test::ReadFile(ro), "short");
}

}  // namespace
}  // namespace kestrel
