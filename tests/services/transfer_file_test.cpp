#include "services/transfer_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/reason_codes.h"
#include "services_test_util.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::Code;
using test::FakeServiceHost;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct TransferFileTest : ::testing::Test {
    TempDir dir;
    FakeServiceHost host;
    TransferFile file;
    std::vector<Bytes> lines() {
        std::vector<Bytes> out;
        while (!file.AtFileEnd()) {
            int max = 255;
            const Result<Bytes> r = file.ReadRecord(host, max);
            EXPECT_TRUE(r.ok());
            if (r) out.push_back(*r);
        }
        return out;
    }
};

TEST_F(TransferFileTest, TextLinesEndWithCrLfOrLf) {
    WriteFile(dir.file("t.txt"), "a\r\nb\n\nc\rd\r\ne");
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("t.txt"), OpenMode{0}, kKindText)),
              kOpenForReading);
    EXPECT_EQ(lines(), (std::vector<Bytes>{"a", "b", "", "c\rd", "e"}));
    int max = 255;
    const Result<Bytes> end = file.ReadRecord(host, max);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(FileErrorToCode(end.error()), kReasonEndOfFile);
}

TEST_F(TransferFileTest, CsvConversionOnReadAndWrite) {
    file.CsvSep = ";";
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("s.csv"), OpenMode{3}, kKindText)),
              kOpenForWriting);
    ASSERT_EQ(Code(file.WriteRecord(host, "a;b\tc")), 0);
    ASSERT_EQ(Code(file.CommitTransferFile()), 0);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("s.csv")), "\"a;b\";c\r\n");
    file.CsvSep = ";";
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("s.csv"), OpenMode{0}, kKindText)),
              kOpenForReading);
    EXPECT_EQ(lines(), std::vector<Bytes>{"a;b\tc"});
}

TEST_F(TransferFileTest, CreateNewDoesNotReplaceAFileThatAppearedMeanwhile) {
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("n.bin"), OpenMode{3}, kKindBinary)),
              kOpenForWriting);
    ASSERT_EQ(Code(file.WriteRecord(host, "mine")), 0);
    WriteFile(dir.file("n.bin"), "theirs");
    EXPECT_EQ(Code(file.CommitTransferFile()), kReasonExists);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("n.bin")), "theirs");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"n.bin"});
}

TEST_F(TransferFileTest, ReplacementKeepsPermissionsAndLinks) {
    WriteFile(dir.file("real.bin"), "old");
    ASSERT_EQ(::chmod(dir.file("real.bin").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.bin", dir.file("link.bin").c_str()), 0);
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("link.bin"), OpenMode{2}, kKindBinary)),
              kOpenForWriting);
    ASSERT_EQ(Code(file.WriteRecord(host, "new")), 0);
    ASSERT_EQ(Code(file.CommitTransferFile()), 0);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("real.bin")), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.bin")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TransferFileTest, WritesAfterCommitReachTheFileAndTheHeaderFollows) {
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("b.ob2"), OpenMode{1}, -2)), kOpenForWriting);
    EXPECT_TRUE(file.OrgHeaderPending());
    ASSERT_EQ(Code(file.WriteRecord(host, "ab")), 0);
    ASSERT_EQ(Code(file.CommitTransferFile()), 0);
    EXPECT_EQ(ReadFile(dir.file("b.ob2")), Bytes("ORG") + test::B({0, 2, 130}) + "ab");
    ASSERT_EQ(Code(file.WriteRecord(host, "c")), 0);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("b.ob2")), Bytes("ORG") + test::B({0, 3, 130}) + "abc");
}

TEST_F(TransferFileTest, OplContainerTooBigForItsLengthWordIsRefused) {
    Bytes source;
    for (int i = 0; i < 700; ++i) source += Bytes(99, 'x') + "\r\n";  // 70,000 bytes with NULs
    WriteFile(dir.file("big.opl"), source);
    EXPECT_EQ(Code(file.OpenTransferFile(dir.file("big.opl"), OpenMode{0}, kKindOplSource)),
              kReasonBadRequest);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.TempPath().empty());
}

TEST_F(TransferFileTest, TemporaryFilesGoToTheSystemFolderAndGoAway) {
    TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    WriteFile(dir.file("p.opl"), "A\r\n");
    {
        TransferFile scoped;
        ASSERT_EQ(Code(scoped.OpenTransferFile(dir.file("p.opl"), OpenMode{0}, kKindOplSource)),
                  kOpenForReading);
        EXPECT_EQ(test::FolderNames(tmp.path()).size(), 1u);
        EXPECT_EQ(scoped.TempPath().rfind(tmp.path(), 0), 0u);
        ASSERT_EQ(Code(scoped.OpenTransferFile(dir.file("*"), OpenMode{0}, kKindFullListing)),
                  kOpenForReading);
        EXPECT_EQ(test::FolderNames(tmp.path()).size(), 1u);  // the container went with the open
    }
    EXPECT_TRUE(test::FolderNames(tmp.path()).empty());  // and the listing with the object
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST_F(TransferFileTest, PipesAndFoldersAreNotFiles) {
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* name : {"fifo", "sub"}) {
        for (int mode : {0, 1, 2, 4}) {
            EXPECT_EQ(Code(file.OpenTransferFile(dir.file(name), static_cast<OpenMode>(mode),
                                                 kKindBinary)),
                      kReasonNotFound)
                << name << " " << mode;
        }
    }
    EXPECT_EQ(Code(file.OpenTransferFile("", OpenMode{1}, kKindText)), kReasonNotFound);
}

TEST_F(TransferFileTest, FullDiskWhileCopyingForAppend) {
    WriteFile(dir.file("a.odb"), "line\r\n");
    file.writeFunction = &test::DiskFullWrite;
    EXPECT_EQ(Code(file.OpenTransferFile(dir.file("a.odb"), OpenMode{4}, kKindText)),
              kReasonDiskFull);
    EXPECT_EQ(ReadFile(dir.file("a.odb")), "line\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"a.odb"});
}

TEST(FileErrorToCode, MapsTheFailureKinds) {
    EXPECT_EQ(FileErrorToCode(ENOENT), kReasonNotFound);
    EXPECT_EQ(FileErrorToCode(EACCES), kReasonInUse);
    EXPECT_EQ(FileErrorToCode(EEXIST), kReasonExists);
    EXPECT_EQ(FileErrorToCode(ENOSPC), kReasonDiskFull);
    EXPECT_EQ(FileErrorToCode(EIO), kReasonNotAllowed);
    EXPECT_EQ(FileErrorToCode(EBADF), kReasonBadRequest);
    // Kestrel's own reasons travel as codes; an errno of the same plain number is no reason.
    const struct {
        ErrorCode code;
        uint8_t reason;
    } own[] = {
        {ErrorCode::EndOfFile, kReasonEndOfFile},   {ErrorCode::BadHandle, kReasonBadRequest},
        {ErrorCode::NotAllowed, kReasonNotAllowed}, {ErrorCode::NotFound, kReasonNotFound},
        {ErrorCode::InUse, kReasonInUse},           {ErrorCode::PortInUse, kReasonNotAllowed}};
    for (const auto& row : own) {
        EXPECT_EQ(FileErrorToCode(Error(row.code, "x", "y")), row.reason)
            << static_cast<int>(row.code);
    }
    EXPECT_EQ(FileErrorToCode(Error(ENOENT, "x", "y")), kReasonNotFound);
    EXPECT_EQ(FileErrorToCode(Error(238, "x", "y")), kReasonNotAllowed);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST_F(TransferFileTest, AHugeFileWithoutLineEndsIsNotReadWholeForOneLine) {
    // 2 GB without a line end (sparse: nothing on the disk).
    const std::string path = dir.file("huge.txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
    ASSERT_EQ(Code(file.OpenTransferFile(path, OpenMode::Read, kKindText)), kOpenForReading);
    ASSERT_FALSE(file.AtFileEnd());
    int max = 255;
    const Result<Bytes> line = file.ReadRecord(host, max);
    ASSERT_TRUE(line.ok());
    EXPECT_GT(line->size(), 255u);  // too long for the Organiser: the services refuse it
    // What was read of the file: the line's first megabyte and one buffer, not all of it.
    const Result<int64_t> read = file.Position();
    ASSERT_TRUE(read.ok());
    EXPECT_LE(*read, int64_t{2} << 20);
}

TEST_F(TransferFileTest, ALineCutAtItsLongestIsPassedOverForTheNext) {
    WriteFile(dir.file("long.txt"), std::string(3 << 20, 'x') + "\r\nnext\r\n");
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("long.txt"), OpenMode::Read, kKindText)),
              kOpenForReading);
    const std::vector<Bytes> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(1 << 20, 'x'));
    EXPECT_EQ(got[1], "next");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Whether the file system of folder shares blocks between files (FICLONE).
bool ClonesIn(const std::string& folder) {
    WriteFile(folder + "/probe-a", "x");
    const int a = ::open((folder + "/probe-a").c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open((folder + "/probe-b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool clones = a >= 0 && b >= 0 && ::ioctl(b, FICLONE, a) == 0;
    ::close(a);
    ::close(b);
    std::filesystem::remove(folder + "/probe-a");
    std::filesystem::remove(folder + "/probe-b");
    return clones;
}

TEST_F(TransferFileTest, AppendsByCloningWhereTheFileSystemCan) {
    if (!ClonesIn(dir.path())) GTEST_SKIP() << "the temporary folder's file system cannot clone";
    // A text file without a last line end and a block file: what a copy would give.
    const std::string big(1 << 20, 'a');
    WriteFile(dir.file("t.txt"), big);
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("t.txt"), OpenMode::Append, kKindText)),
              kOpenForWriting);
    ASSERT_EQ(Code(file.WriteRecord(host, "more")), 0);
    ASSERT_EQ(Code(file.CommitTransferFile()), 0);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("t.txt")), big + "\r\nmore\r\n");

    WriteFile(dir.file("b.ob2"), Bytes("ORG\x00\x02\x82", 6) + "ab");
    ASSERT_EQ(Code(file.OpenTransferFile(dir.file("b.ob2"), OpenMode::Append, -2)),
              kOpenForWriting);
    ASSERT_EQ(Code(file.WriteRecord(host, "cd")), 0);
    ASSERT_EQ(Code(file.CommitTransferFile()), 0);
    file.CloseTransferFile();
    EXPECT_EQ(ReadFile(dir.file("b.ob2")), Bytes("ORG\x00\x04\x82", 6) + "abcd");
}

}  // namespace
}  // namespace kestrel
