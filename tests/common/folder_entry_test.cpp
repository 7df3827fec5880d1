#include "common/folder_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::TempDir;
using test::WriteFile;

// Both ways of resolving: openat2 where the kernel has it, and name by name.
struct OpenBeneathTest : ::testing::TestWithParam<bool> {
    TempDir top;
    std::string root = top.file("root");
    UniqueFd rootFd;
    void SetUp() override {
        ForceStepByStepResolution(GetParam());
        std::filesystem::create_directories(root + "/a/b");
        std::filesystem::create_directories(top.file("out"));
        WriteFile(root + "/a/b/file", "in");
        WriteFile(top.file("out/secret"), "out");
        ASSERT_EQ(::symlink(top.file("out").c_str(), (root + "/a/away").c_str()), 0);
        ASSERT_EQ(::symlink("b", (root + "/a/near").c_str()), 0);
        ASSERT_EQ(::symlink("file", (root + "/a/b/alias").c_str()), 0);
        ASSERT_EQ(::symlink(top.file("out/none").c_str(), (root + "/a/dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo((root + "/a/fifo").c_str(), 0600), 0);
        rootFd.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(rootFd.valid());
    }
    void TearDown() override { ForceStepByStepResolution(false); }
};

TEST_P(OpenBeneathTest, FollowsNoLinkAndNeverLeavesTheFolder) {
    EXPECT_EQ(ResolvesWithOpenat2(), !GetParam());
    const struct {
        const char* relative;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {"a/b/file", O_RDONLY, 0},
        {"a//./b/file", O_RDONLY, 0},
        {"a/b", O_PATH | O_DIRECTORY, 0},
        {"", O_RDONLY | O_DIRECTORY, 0},
        {"a/away/secret", O_RDONLY, ELOOP},         // a link to an outside folder on the way
        {"a/near/file", O_RDONLY, ELOOP},           // even one that stays inside
        {"a/b/alias", O_RDONLY, ELOOP},             // a link as the last name
        {"a/b/alias", O_PATH, ELOOP},               // also where O_PATH would open the link itself
        {"a/away", O_PATH | O_DIRECTORY, ELOOP},    // a folder link
        {"a/dangling", O_WRONLY | O_CREAT, ELOOP},  // creating through a dangling link
        {"a/dangling", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {"a/../a/b/file", O_RDONLY, EXDEV},  // ".." is refused, even staying inside
        {"../out/secret", O_RDONLY, EXDEV},
        {"a/missing", O_RDONLY, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const Result<UniqueFd> fd = OpenBeneath(rootFd.get(), c.relative, c.flags, 0600);
        if (c.error == 0) {
            EXPECT_TRUE(fd.ok()) << fd.error().description;
        } else {
            ASSERT_FALSE(fd.ok());
            EXPECT_EQ(fd.error().errnum, c.error);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(top.file("out/none")));
}

TEST_P(OpenBeneathTest, AFifoOpensWithoutBlockingAndIsNoRegularFile) {
    // A FIFO without a writer: a blocking open for reading would wait for ever.
    const Result<UniqueFd> fd = OpenBeneath(rootFd.get(), "a/fifo", O_RDONLY);
    ASSERT_TRUE(fd.ok());
    std::shared_ptr<const UniqueFd> a = std::make_shared<const UniqueFd>(
        ::open((root + "/a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FolderEntry fifo(a, "fifo", root + "/a/fifo", false);
    const Result<UniqueFd> regular = fifo.OpenRegular();
    ASSERT_FALSE(regular.ok());
    EXPECT_EQ(regular.error().errnum, EINVAL);
    const FolderEntry alias(
        std::make_shared<const UniqueFd>(::open((root + "/a/b").c_str(), O_PATH | O_DIRECTORY)),
        "alias", root + "/a/b/alias", false);
    ASSERT_FALSE(alias.OpenRegular().ok());
    EXPECT_EQ(alias.OpenRegular().error().errnum, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Resolution, OpenBeneathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StepByStep" : "Openat2"; });

TEST(ReadFolder, GivesEachEntryItsKind) {
    TempDir dir;
    WriteFile(dir.file("f"), "x");
    std::filesystem::create_directory(dir.file("d"));
    ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
    UniqueFd fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const bool follow : {false, true}) {
        Result<std::vector<FolderItem>> items = ReadFolder(fd.get(), follow);
        ASSERT_TRUE(items.ok());
        std::sort(items->begin(), items->end(),
                  [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
        ASSERT_EQ(items->size(), 4u);
        EXPECT_EQ((*items)[0].kind, EntryKind::Folder);
        EXPECT_EQ((*items)[1].kind, EntryKind::File);
        // A link counts as its file only where links are followed.
        EXPECT_EQ((*items)[2].kind, follow ? EntryKind::File : EntryKind::Other);
        EXPECT_EQ((*items)[3].kind, EntryKind::Other);
    }
}

}  // namespace
}  // namespace kestrel
