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
    Status missing = WriteFileAtomic(dir.file("missing/a.ini"), "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().errnum, ENOENT);
    EXPECT_EQ(EntriesIn(dir.path()), 0u);

    std::string path = dir.file("ro.ini");
    WriteFile(path, "keep");
    ::chmod(path.c_str(), 0444);
    Status err = WriteFileAtomic(path, "new");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().errnum, EACCES);
    EXPECT_FALSE(err.error().description.empty());
    EXPECT_EQ(ReadFile(path), "keep");

    std::filesystem::create_directory(dir.file("folder"));
    Status folder = WriteFileAtomic(dir.file("folder"), "x");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().errnum, EISDIR);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(ReadConfigFile, RefusesWhatIsNoRegularFileOfSaneSize) {
    test::TempDir dir;
    const auto none = ReadConfigFile(dir.file("none"));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(ReadConfigFile(dir.path()).ok());
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadConfigFile(dir.file("fifo")).ok());  // and no hang
    WriteFile(dir.file("big"), std::string(kMaxConfigFileSize + 1, 'x'));
    const auto big = ReadConfigFile(dir.file("big"));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().errnum, EFBIG);
    WriteFile(dir.file("ok"), "abc");
    const auto r = ReadConfigFile(dir.file("ok"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->value_or(""), "abc");
}

}  // namespace
}  // namespace kestrel
