#include "config/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::ReadFile;
using test::WriteFile;

std::size_t EntriesIn(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(WriteFileAtomic, ReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    std::string path = dir.file("a.ini");
    WriteFile(path, "old");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomic(path, std::string("new\0\xff", 5)).ok());
    EXPECT_EQ(ReadFile(path), std::string("new\0\xff", 5));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
    test::TempDir dir;
    WriteFile(dir.file("real.ini"), "old");
    std::filesystem::create_symlink(dir.file("real.ini"), dir.file("link.ini"));
    ASSERT_TRUE(WriteFileAtomic(dir.file("link.ini"), "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(ReadFile(dir.file("real.ini")), "new");
}

TEST(WriteFileAtomic, FailuresLeaveEverythingAsItWas) {
    test::TempDir dir;
    EXPECT_EQ(WriteFileAtomic(dir.file("missing/a.ini"), "x").number, ENOENT);
    EXPECT_EQ(EntriesIn(dir.path()), 0u);

    std::string path = dir.file("ro.ini");
    WriteFile(path, "keep");
    ::chmod(path.c_str(), 0444);
    ErrorRecord err = WriteFileAtomic(path, "new");
    EXPECT_EQ(err.number, EACCES);
    EXPECT_FALSE(err.description.empty());
    EXPECT_EQ(ReadFile(path), "keep");

    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(WriteFileAtomic(dir.file("folder"), "x").number, EISDIR);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(ReadConfigFile, RefusesWhatIsNoRegularFileOfSaneSize) {
    test::TempDir dir;
    EXPECT_EQ(ReadConfigFile(dir.file("none")).status, ReadStatus::Missing);
    EXPECT_EQ(ReadConfigFile(dir.path()).status, ReadStatus::Failed);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadConfigFile(dir.file("fifo")).status, ReadStatus::Failed);  // and no hang
    WriteFile(dir.file("big"), std::string(kMaxConfigFileSize + 1, 'x'));
    EXPECT_EQ(ReadConfigFile(dir.file("big")).status, ReadStatus::Failed);
    WriteFile(dir.file("ok"), "abc");
    ReadResult r = ReadConfigFile(dir.file("ok"));
    EXPECT_EQ(r.status, ReadStatus::Ok);
    EXPECT_EQ(r.bytes, "abc");
}

}  // namespace
}  // namespace kestrel
