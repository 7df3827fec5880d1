#include "services/folder_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "services/name_mapping.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FakeServiceHost;
using test::TempDir;
using test::WriteFile;

// File time stamps come from the system's clock, which no fake clock replaces: waiting past
// the granularity the snapshot allows for is the only way to see it kept.
void LetTheFolderSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

struct FolderSnapshotTest : ::testing::Test {
    TempDir dir;
    UniqueFd fd;
    void SetUp() override {
        WriteFile(dir.file("b.txt"), "");
        WriteFile(dir.file("ABC"), "");
        WriteFile(dir.file("abc"), "");
        WriteFile(dir.file(".kestrel-pending"), "");
        fd.reset(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    std::shared_ptr<const FolderSnapshot> snap() {
        Result<std::shared_ptr<const FolderSnapshot>> s = FolderSnapshot::Of(fd.get(), false);
        EXPECT_TRUE(s.ok());
        return s ? *s : nullptr;
    }
};

TEST_F(FolderSnapshotTest, ListsInNameOrderAndFindsTheFirstOfNamesEqualButForCase) {
    const auto s = snap();
    EXPECT_EQ(s->names(), (std::vector<std::string>{"ABC", "abc", "b.txt"}));
    EXPECT_EQ(s->FindIgnoringCase("aBc"), "ABC");
    EXPECT_EQ(s->FindIgnoringCase("B.TXT"), "b.txt");
    EXPECT_EQ(s->FindIgnoringCase(".KESTREL-PENDING"), std::nullopt);
}

TEST_F(FolderSnapshotTest, KeptWhileTheFolderIsUnchangedAndReadAgainAfterAnyChange) {
    // Just changed: read each time, as a change in the same time stamp tick would not show.
    EXPECT_NE(snap(), snap());
    LetTheFolderSettle();
    const auto kept = snap();
    EXPECT_EQ(snap(), kept);

    WriteFile(dir.file("new.txt"), "");
    const auto added = snap();
    EXPECT_NE(added, kept);
    EXPECT_EQ(added->FindIgnoringCase("NEW.TXT"), "new.txt");

    LetTheFolderSettle();
    (void)snap();
    std::filesystem::rename(dir.file("b.txt"), dir.file("B.txt"));
    EXPECT_EQ(snap()->FindIgnoringCase("b.txt"), "B.txt");

    LetTheFolderSettle();
    (void)snap();
    std::filesystem::remove(dir.file("new.txt"));
    EXPECT_EQ(snap()->FindIgnoringCase("new.txt"), std::nullopt);
}

TEST_F(FolderSnapshotTest, ANameLookupSeesAFileAddedAfterTheFolderWasKept) {
    FakeServiceHost host;
    host.downloadPath = dir.path();
    LetTheFolderSettle();
    EXPECT_EQ(MapOrganiserName(host, "NOTES.TXT", true, false), dir.file("Notes.txt"));
    WriteFile(dir.file("notes.TXT"), "");
    EXPECT_EQ(MapOrganiserName(host, "NOTES.TXT", true, false), dir.file("notes.TXT"));
}

}  // namespace
}  // namespace kestrel
