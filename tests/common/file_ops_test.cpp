#include "common/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FolderNames;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

ssize_t DiskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
// Takes gBudget bytes, then the disk is full.
size_t gBudget = 0;
ssize_t FullAfterBudget(int fd, const void* data, size_t size) {
    if (gBudget == 0) return DiskFull(fd, data, size);
    const ssize_t n = ::write(fd, data, std::min(size, gBudget));
    if (n > 0) gBudget -= static_cast<size_t>(n);
    return n;
}
ssize_t OneByteAtATime(int fd, const void* data, size_t size) {
    return ::write(fd, data, size > 0 ? 1 : 0);
}
ssize_t TakesNothing(int, const void*, size_t) {
    return 0;
}

TEST(ReplaceFileAtomic, NewContentKeepsTheOldFilesModeAndLeavesNothingElse) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ReplaceFileAtomic(path, std::string("new\0\xff", 5)).ok());
    EXPECT_EQ(ReadFile(path), std::string("new\0\xff", 5));
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.ini"});
}

TEST(ReplaceFileAtomic, NewFilesGetTheAskedModeUnderTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(022);
    ReplaceOptions privateFile;
    privateFile.newFileMode = 0600;
    EXPECT_TRUE(ReplaceFileAtomic(dir.file("private"), "x", privateFile).ok());
    EXPECT_TRUE(ReplaceFileAtomic(dir.file("shared"), "x").ok());
    ::umask(old);
    EXPECT_EQ(ModeOf(dir.file("private")), 0600u);
    EXPECT_EQ(ModeOf(dir.file("shared")), 0644u);
}

TEST(ReplaceFileAtomic, TheOwnerIsKeptWhereTheSystemAllowsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP()
            << "only the superuser can give a file away (run the tests as root, as CI does)";
    TempDir dir;
    const std::string path = dir.file("theirs");
    WriteFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(ReplaceFileAtomic(path, "new").ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

TEST(ReplaceFileAtomic, ASymbolicLinkKeepsPointingAtItsFile) {
    TempDir dir;
    WriteFile(dir.file("real"), "old");
    std::filesystem::create_symlink("real", dir.file("link"));
    ASSERT_TRUE(ReplaceFileAtomic(dir.file("link"), "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_EQ(ReadFile(dir.file("real")), "new");
}

TEST(ReplaceFileAtomic, RefusalsAndFailuresLeaveEverythingAsItWas) {
    TempDir dir;
    WriteFile(dir.file("ro"), "keep");
    ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0444), 0);
    WriteFile(dir.file("full"), "keep");
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ReplaceOptions readOnly;
    readOnly.refuseReadOnly = true;
    ReplaceOptions diskFull;
    diskFull.write = &DiskFull;
    ReplaceOptions fullAfterThree;
    fullAfterThree.write = &FullAfterBudget;
    gBudget = 3;
    ReplaceOptions writesNothing;
    writesNothing.write = &TakesNothing;
    const struct {
        const char* what;
        std::string path;
        ReplaceOptions options;
        int error;
        const char* source;
    } cases[] = {
        {"read-only file, even for the superuser", dir.file("ro"), readOnly, EACCES, "open"},
        {"full disk at once", dir.file("full"), diskFull, ENOSPC, "write"},
        {"full disk after three bytes", dir.file("full"), fullAfterThree, ENOSPC, "write"},
        {"a write that takes nothing", dir.file("full"), writesNothing, ENOSPC, "write"},
        {"a folder", dir.file("folder"), {}, EISDIR, "open"},
        {"a FIFO", dir.file("fifo"), {}, EINVAL, "open"},
        {"a missing folder", dir.file("missing/a"), {}, ENOENT, "open"},
        {"no name", "", {}, ENOENT, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Status s = ReplaceFileAtomic(c.path, "new content", c.options);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().errnum, c.error);
        EXPECT_EQ(s.error().source, c.source);
        if (!c.path.empty()) {
            EXPECT_NE(s.error().description.find(c.path), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFile(dir.file("ro")), "keep");
    EXPECT_EQ(ReadFile(dir.file("full")), "keep");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"fifo", "folder", "full", "ro"}));
}

TEST(ReplaceFileAtomic, WritesThatTakeLittleAtATimeStillWriteEverything) {
    TempDir dir;
    ReplaceOptions slow;
    slow.write = &OneByteAtATime;
    ASSERT_TRUE(ReplaceFileAtomic(dir.file("a"), "several bytes", slow).ok());
    EXPECT_EQ(ReadFile(dir.file("a")), "several bytes");
}

TEST(PendingReplacement, TheTargetIsUntouchedUntilTheCommit) {
    TempDir dir;
    const std::string path = dir.file("sheet.wks");
    WriteFile(path, "old");
    Result<PendingReplacement> p = PendingReplacement::Begin(path);
    ASSERT_TRUE(p.ok());
    // The pending file sits beside the target under the prefix that listings hide.
    EXPECT_EQ(std::filesystem::path(p->pendingPath()).parent_path(), dir.path());
    EXPECT_EQ(std::filesystem::path(p->pendingPath()).filename().string().rfind(kPendingPrefix, 0),
              0u);
    ASSERT_TRUE(p->Write("new").ok());
    EXPECT_EQ(ReadFile(path), "old");
    ASSERT_TRUE(p->Commit().ok());
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_TRUE(p->pendingPath().empty());
    // The descriptor is now the target's: later writes reach it, a second commit only flushes.
    ASSERT_TRUE(p->Write("er").ok());
    EXPECT_TRUE(p->Commit().ok());
    EXPECT_EQ(ReadFile(path), "newer");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"sheet.wks"});
}

TEST(PendingReplacement, AbandonedOrDroppedItLeavesTheOldFileAlone) {
    TempDir dir;
    const std::string path = dir.file("a");
    WriteFile(path, "old");
    {
        Result<PendingReplacement> p = PendingReplacement::Begin(path);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p->Write("new").ok());
        PendingReplacement moved = std::move(*p);  // the moved-from object removes nothing
        EXPECT_EQ(FolderNames(dir.path()).size(), 2u);
    }
    Result<PendingReplacement> p = PendingReplacement::Begin(dir.file("fresh"));
    ASSERT_TRUE(p.ok());
    p->Abandon();
    EXPECT_FALSE(p->Commit().ok());
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a"});
}

TEST(PendingReplacement, CreateOnlyDoesNotReplaceAFileThatAppearedMeanwhile) {
    TempDir dir;
    ReplaceOptions createOnly;
    createOnly.createOnly = true;
    Result<PendingReplacement> p = PendingReplacement::Begin(dir.file("n"), createOnly);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p->Write("mine").ok());
    WriteFile(dir.file("n"), "theirs");
    const Status s = p->Commit();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().errnum, EEXIST);
    p->Abandon();
    EXPECT_EQ(ReadFile(dir.file("n")), "theirs");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"n"});

    Result<PendingReplacement> q = PendingReplacement::Begin(dir.file("m"), createOnly);
    ASSERT_TRUE(q.ok());
    ASSERT_TRUE(q->Write("mine").ok());
    ASSERT_TRUE(q->Commit().ok());
    EXPECT_EQ(ReadFile(dir.file("m")), "mine");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"m", "n"}));
}

TEST(ReadAll, ReadsEverythingOrStopsWhenToldEnough) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
    WriteFile(dir.file("big"), big);
    Result<UniqueFd> fd = OpenRegularFile(dir.file("big"));
    ASSERT_TRUE(fd.ok());
    Result<Bytes> all = ReadAll(fd->get());
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, big);

    ASSERT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
    std::size_t seen = 0;
    Result<Bytes> some = ReadAll(fd->get(), [&seen](std::string_view piece) {
        seen += piece.size();
        return seen >= 1;
    });
    ASSERT_TRUE(some.ok());
    EXPECT_LT(some->size(), big.size());
    EXPECT_EQ(*some, big.substr(0, some->size()));

    ASSERT_EQ(::lseek(fd->get(), 10, SEEK_SET), 10);
    Result<Bytes> part = ReadUpTo(fd->get(), 5);
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(*part, big.substr(10, 5));
    ASSERT_EQ(::lseek(fd->get(), -3, SEEK_END), static_cast<off_t>(big.size() - 3));
    part = ReadUpTo(fd->get(), 100);
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(*part, big.substr(big.size() - 3));
}

TEST(ReadAll, FailuresNameTheCall) {
    TempDir dir;
    Result<UniqueFd> folder = OpenFile(dir.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder.ok());
    const Result<Bytes> r = ReadAll(folder->get());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().errnum, EISDIR);
    EXPECT_EQ(r.error().source, "read");
    const Status w = WriteAll(-1, "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().errnum, EBADF);
    EXPECT_EQ(w.error().source, "write");
}

TEST(OpenRegularFile, RefusesWhatIsNoFileWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir.path(), EISDIR},
                 {dir.file("fifo"), EINVAL},
                 {"/dev/null", EINVAL},
                 {dir.file("none"), ENOENT}};
    for (const auto& c : cases) {
        const Result<UniqueFd> fd = OpenRegularFile(c.path);
        ASSERT_FALSE(fd.ok()) << c.path;
        EXPECT_EQ(fd.error().errnum, c.error) << c.path;
    }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// A child process that begins a replacement of path, says so on the pipe and waits (for ever, or
// until it is killed).
pid_t ChildWithPendingFile(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        Result<PendingReplacement> p = PendingReplacement::Begin(path);
        if (!p || !p->Write("half")) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

std::vector<std::string> PendingIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (IsPendingName(e.path().filename().string())) out.push_back(e.path().string());
    }
    return out;
}

TEST(RemoveStalePendingFiles, RemovesWhatAKilledProgramLeftAndNothingALiveOneHolds) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("Sub/Deeper"));
    const pid_t killed = ChildWithPendingFile(dir.file("Sub/Deeper/a.odb"));
    const pid_t alive = ChildWithPendingFile(dir.file("b.odb"));
    ASSERT_GT(killed, 0);
    ASSERT_GT(alive, 0);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    // And one this process holds open.
    Result<PendingReplacement> mine = PendingReplacement::Begin(dir.file("Sub/c.odb"));
    ASSERT_TRUE(mine.ok());
    // A file in the pending form whose age says nothing: left behind, not locked.
    WriteFile(dir.file(std::string(kPendingPrefix) + "old"), "x");
    ASSERT_EQ(PendingIn(dir.file("Sub/Deeper")).size(), 1u);
    const std::vector<std::string> aliveBefore = PendingIn(dir.path());
    ASSERT_EQ(aliveBefore.size(), 2u);

    EXPECT_EQ(RemoveStalePendingFiles(dir.path()), 2u);
    EXPECT_TRUE(PendingIn(dir.file("Sub/Deeper")).empty());
    const std::vector<std::string> left = PendingIn(dir.path());
    ASSERT_EQ(left.size(), 1u);  // the live child's
    EXPECT_NE(left[0].find(kPendingPrefix), std::string::npos);
    EXPECT_EQ(PendingIn(dir.file("Sub")), std::vector<std::string>{mine->pendingPath()});

    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
    EXPECT_EQ(RemoveStalePendingFiles(dir.path()), 1u);
    EXPECT_TRUE(PendingIn(dir.path()).empty());
    ASSERT_TRUE(mine->Write("done") && mine->Commit());
    EXPECT_EQ(ReadFile(dir.file("Sub/c.odb")), "done");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(NumberedBackups, EachReplacementKeepsTheOldContentAndOnlyTheNewestStay) {
    TempDir dir;
    const std::string path = dir.file("Notes.odb");
    ReplaceOptions keep3;
    keep3.keepVersions = 3;
    // A new file has nothing to keep.
    ASSERT_TRUE(ReplaceFileAtomic(path, "v0", keep3).ok());
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"Notes.odb"});
    for (const char* v : {"v1", "v2", "v3", "v4", "v5"}) {
        ASSERT_TRUE(ReplaceFileAtomic(path, v, keep3).ok());
    }
    EXPECT_EQ(
        FolderNames(dir.path()),
        (std::vector<std::string>{"Notes.odb", "Notes.odb.~3~", "Notes.odb.~4~", "Notes.odb.~5~"}));
    EXPECT_EQ(ReadFile(path), "v5");
    EXPECT_EQ(ReadFile(path + ".~3~"), "v2");
    EXPECT_EQ(ReadFile(path + ".~5~"), "v4");  // the highest number is the newest

    // Numbering goes on after the highest, whatever gaps there are; a smaller limit prunes.
    std::filesystem::remove(path + ".~4~");
    ReplaceOptions keep1;
    keep1.keepVersions = 1;
    ASSERT_TRUE(ReplaceFileAtomic(path, "v6", keep1).ok());
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"Notes.odb", "Notes.odb.~6~"}));
    EXPECT_EQ(ReadFile(path + ".~6~"), "v5");

    // 0 keeps none and leaves the old ones alone; another file's backups are not its own.
    WriteFile(dir.file("Notes.odb2.~1~"), "other");
    ASSERT_TRUE(ReplaceFileAtomic(path, "v7").ok());
    EXPECT_EQ(FolderNames(dir.path()),
              (std::vector<std::string>{"Notes.odb", "Notes.odb.~6~", "Notes.odb2.~1~"}));
    EXPECT_EQ(ReadFile(path), "v7");
}

TEST(NumberedBackups, ABrokenOffReplacementKeepsTheOldFileAndMakesNoBackup) {
    TempDir dir;
    const std::string path = dir.file("Notes.odb");
    WriteFile(path, "old");
    ReplaceOptions keep3;
    keep3.keepVersions = 3;
    {
        Result<PendingReplacement> p = PendingReplacement::Begin(path, keep3);
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p->Write("half of the new").ok());
    }  // abandoned: no commit
    keep3.write = &DiskFull;
    EXPECT_FALSE(ReplaceFileAtomic(path, "new", keep3).ok());
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"Notes.odb"});
    EXPECT_EQ(ReadFile(path), "old");
}

TEST(NumberedBackups, TheirNamesAreRecognised) {
    for (const char* yes : {"a.~1~", "Notes.odb.~12~", "x.~999999999~"}) {
        EXPECT_TRUE(IsBackupName(yes)) << yes;
    }
    for (const char* no : {".~1~", "a.~0~", "a.~01~", "a.~~", "a.~1", "a~1~", "a.~x~", "a.txt"}) {
        EXPECT_FALSE(IsBackupName(no)) << no;
    }
}

}  // namespace
}  // namespace kestrel
