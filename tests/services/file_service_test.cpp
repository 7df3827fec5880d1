#include "services/file_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/reason_codes.h"
#include "services_test_util.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::B;
using test::Cmd;
using test::FakeServiceHost;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int kOpen = 0, kClose = 1, kWrite = 2, kRead = 3, kSeek = 4;

struct FileTest : ::testing::Test {
    TempDir dir;
    FakeServiceHost host;
    TransferFile file;
    FileService service{host, file};

    void SetUp() override {
        host.downloadPath = dir.path();
        start();
    }
    void start() {
        int event = kEventStart;
        service.Handle(event, "FILE");
        ASSERT_EQ(event, kEventStart);
        ASSERT_EQ(host.last(), FakeServiceHost::Data());
    }
    int send(const Bytes& data) {
        int event = kEventData;
        service.Handle(event, data);
        return event;
    }
    int open(int mode, int kind, const std::string& name) {
        return send(Cmd(kOpen, {mode, kind}, name));
    }
    int seek(int origin, const std::string& offset) { return send(Cmd(kSeek, {origin}, offset)); }
    int read(int maxLength) { return send(Cmd(kRead, {maxLength})); }
    int write(const Bytes& data) { return send(Cmd(kWrite, {}, data)); }
    std::vector<Bytes> readAll(int maxLength = 255) {
        std::vector<Bytes> out;
        while (read(maxLength) == kEventData) out.push_back(host.last().payload);
        return out;
    }
};

Bytes Hundred() {
    Bytes b;
    for (int i = 0; i < 100; ++i) b += static_cast<char>(i);
    return b;
}

TEST_F(FileTest, ByteAccessWithSeek) {
    WriteFile(dir.file("data.bin"), Hundred());
    ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
    EXPECT_EQ(host.currentState, WindowState::FileAccess);
    EXPECT_EQ(host.currentFile, dir.file("data.bin"));
    struct Step {
        int origin;
        const char* offset;
        const char* reply;
    } steps[] = {
        {2, "-10", "00000090"}, {0, "0", "00000000"},    {1, "5", "00000005"},
        {1, "-2", "00000003"},  {0, " +7x", "00000007"}, {0, "2.6", "00000003"},
        {0, "", "00000000"},    {0, "abc", "00000000"},  {2, "50", "00000150"},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(seek(s.origin, s.offset), kEventData) << s.offset;
        EXPECT_EQ(host.last(), FakeServiceHost::Data(s.reply)) << s.offset;
    }
    ASSERT_EQ(seek(2, "-10"), kEventData);
    ASSERT_EQ(read(4), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({90, 91, 92, 93})));
    EXPECT_EQ(readAll(100), (std::vector<Bytes>{B({94, 95, 96, 97, 98, 99})}));
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
    EXPECT_EQ(host.stats[2], 10 * 8 + 4 + 6);
    EXPECT_EQ(host.stats[1], 3 + 1 + 1 + 2 + 4 + 3 + 0 + 3 + 2 + 3);
}

// What the server is told: a file read, with its size, whose bytes are those read (a SEEK's
// offset text and reply count for the counters only), finished when the read reaches its end.
TEST_F(FileTest, AByteFileReadToItsEndWithSeeksIsAFinishedSentFile) {
    WriteFile(dir.file("data.bin"), Hundred());
    ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
    EXPECT_EQ(host.opened.direction, Direction::Sent);
    EXPECT_EQ(host.opened.name, "DATA.BIN");
    EXPECT_EQ(host.opened.path, dir.file("data.bin"));
    EXPECT_EQ(host.fileSize, 100);
    ASSERT_EQ(seek(0, "40"), kEventData);
    ASSERT_EQ(read(30), kEventData);
    ASSERT_EQ(seek(0, "0"), kEventData);
    EXPECT_EQ(readAll(100).size(), 1u);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
    EXPECT_EQ(host.finished, 1);
    EXPECT_EQ(host.fileBytes[0], 0);
    EXPECT_EQ(host.fileBytes[1], 30 + 100);
    EXPECT_EQ(host.stats[1], 2 + 1);  // the offset texts
    EXPECT_EQ(host.stats[2], 30 + 100 + 2 * 8);
    EXPECT_EQ(host.stats[3] + host.stats[4], 0);  // FILE counts no files
}

TEST_F(FileTest, WhatEachOpenTellsAndWhenItIsFinished) {
    WriteFile(dir.file("notes.txt"), "one\r\ntwo\r\n");
    WriteFile(dir.file("data.bin"), "abc");
    const struct {
        int mode, kind;
        const char* name;
        Activity activity;
        Direction direction;
        std::optional<int64_t> size;
    } rows[] = {
        {0, 1, "NOTES.TXT", Activity::FileAccess, Direction::Sent, 10},
        {0, 3, "*.TXT", Activity::SendDir, Direction::Sent, 11},  // "notes.txt" and its line end
        {1, 1, "NEW.TXT", Activity::FileAccess, Direction::Received, std::nullopt},
        {4, 0, "DATA.BIN", Activity::FileAccess, Direction::Received, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.finished = 0;
        ASSERT_EQ(open(row.mode, row.kind, row.name), kEventData);
        EXPECT_EQ(host.opened.activity, row.activity);
        EXPECT_EQ(host.opened.direction, row.direction);
        EXPECT_EQ(host.opened.size, row.size);
        if (row.direction == Direction::Sent) {
            readAll();
            EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
        } else {
            ASSERT_EQ(write("x"), kEventData);
            EXPECT_EQ(send(Cmd(kClose)), kEventAbort);
        }
        EXPECT_EQ(host.finished, 1);
        start();
    }
    // Broken off: a read that stops short, a text line too long, a link that drops.
    host.finished = 0;
    ASSERT_EQ(open(0, 1, "NOTES.TXT"), kEventData);
    EXPECT_EQ(read(2), kEventAbort);
    start();
    ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
    ASSERT_EQ(read(1), kEventData);
    int event = kEventAbort;
    service.Handle(event, {});
    EXPECT_EQ(host.finished, 0);
}

TEST_F(FileTest, RefusedOpensTellTheirNameAndReason) {
    WriteFile(dir.file("data.bin"), "abc");
    EXPECT_EQ(open(0, 0, "NONE.BIN"), kEventAbort);
    start();
    EXPECT_EQ(open(0, 3, "*.NOFOLDER\\*"), kEventAbort);  // a listing: no file refused
    start();
    ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
    EXPECT_EQ(open(1, 0, "OTHER.BIN"), kEventAbort);  // a second OPEN
    ASSERT_EQ(host.refused.size(), 2u);
    EXPECT_EQ(host.refused[0].first.name, "NONE.BIN");
    EXPECT_EQ(host.refused[0].first.direction, Direction::Sent);
    EXPECT_EQ(host.refused[0].second, kReasonNotFound);
    EXPECT_EQ(host.refused[1].first.name, "OTHER.BIN");
    EXPECT_EQ(host.refused[1].first.direction, Direction::Received);
    EXPECT_EQ(host.refused[1].second, kReasonInUse);
}

TEST_F(FileTest, SeekOutOfRange) {
    WriteFile(dir.file("data.bin"), Hundred());
    for (auto [origin, offset] :
         {std::pair{0, "-1"}, std::pair{2, "-101"}, std::pair{0, "100000000000000000000"},
          std::pair{0, "100000000"}}) {
        ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
        EXPECT_EQ(seek(origin, offset), kEventAbort) << offset;
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotAllowed)) << offset;
        start();
    }
    ASSERT_EQ(open(0, 0, "DATA.BIN"), kEventData);
    ASSERT_EQ(seek(0, "99999999"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data("99999999"));
}

TEST_F(FileTest, ByteWritesAtThePositionAndReplaceAtClose) {
    WriteFile(dir.file("data.bin"), "old");
    ASSERT_EQ(open(1, 0, "DATA.BIN"), kEventData);
    ASSERT_EQ(write("hello"), kEventData);
    ASSERT_EQ(seek(0, "1"), kEventData);
    ASSERT_EQ(write("E"), kEventData);
    ASSERT_EQ(seek(2, "2"), kEventData);
    ASSERT_EQ(write("!"), kEventData);
    EXPECT_EQ(ReadFile(dir.file("data.bin")), "old");
    EXPECT_EQ(send(Cmd(kClose)), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Data());
    EXPECT_EQ(ReadFile(dir.file("data.bin")), Bytes("hEllo") + B({0, 0}) + "!");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST_F(FileTest, AppendStartsAtTheEnd) {
    WriteFile(dir.file("data.bin"), "abc");
    ASSERT_EQ(open(4, 0, "DATA.BIN"), kEventData);
    ASSERT_EQ(write("d"), kEventData);
    EXPECT_EQ(send(Cmd(kClose)), kEventAbort);
    EXPECT_EQ(ReadFile(dir.file("data.bin")), "abcd");
}

TEST_F(FileTest, BrokenOffWriteKeepsTheOldFile) {
    WriteFile(dir.file("data.bin"), "abc");
    for (int mode : {1, 2, 4}) {
        ASSERT_EQ(open(mode, 1, "DATA.BIN"), kEventData);
        ASSERT_EQ(write("new"), kEventData);
        int event = kEventAbort;
        service.Handle(event, {});
        EXPECT_EQ(ReadFile(dir.file("data.bin")), "abc");
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
        start();
    }
}

TEST_F(FileTest, TextAccessLineByLine) {
    ASSERT_EQ(open(3, 1, "NOTES.TXT"), kEventData);
    ASSERT_EQ(write("first\tline"), kEventData);
    ASSERT_EQ(write("a,b"), kEventData);
    EXPECT_EQ(seek(0, "0"), kEventAbort);  // text files have no positions
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonBadRequest));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Notes.txt")));

    start();
    ASSERT_EQ(open(3, 1, "NOTES.TXT"), kEventData);
    ASSERT_EQ(write("first\tline"), kEventData);
    ASSERT_EQ(write("a,b"), kEventData);
    EXPECT_EQ(send(Cmd(kClose)), kEventAbort);
    EXPECT_EQ(ReadFile(dir.file("Notes.txt")), "first\tline\r\na,b\r\n");

    start();
    ASSERT_EQ(open(0, 1, "notes.txt"), kEventData);
    EXPECT_EQ(readAll(), (std::vector<Bytes>{"first\tline", "a,b"}));
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));

    start();
    ASSERT_EQ(open(0, 1, "NOTES.TXT"), kEventData);
    EXPECT_EQ(read(5), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonRecordTooLong));
}

TEST_F(FileTest, ListingByFullNames) {
    WriteFile(dir.file("a.odb"), "");
    WriteFile(dir.file("B.ODB"), "");
    WriteFile(dir.file("c.Odb"), "");
    WriteFile(dir.file("d.txt"), "");
    WriteFile(dir.file(".kestrel-pending"), "");
    std::filesystem::create_directory(dir.file("e.odb"));
    ASSERT_EQ(open(0, 3, "*.ODB"), kEventData);
    EXPECT_EQ(host.currentState, WindowState::SendDir);
    const std::string temp = file.TempPath();
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(readAll(), (std::vector<Bytes>{"B.ODB", "a.odb", "c.Odb"}));
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(host.stats[2], 7 * 3);
}

TEST_F(FileTest, ListingByShortNamesAndOpeningOne) {
    WriteFile(dir.file("Quarterly report.txt"), "q1\r\n");
    WriteFile(dir.file("MEMO.TXT"), "");
    WriteFile(dir.file("other.dat"), "");
    ASSERT_EQ(open(0, 2, "*.TXT"), kEventData);
    EXPECT_EQ(readAll(), (std::vector<Bytes>{"MEMO.TXT", "QUARTE>1.TXT"}));

    start();
    ASSERT_EQ(open(0, 1, "QUARTE>1.TXT"), kEventData);
    EXPECT_EQ(host.currentFile, dir.file("Quarterly report.txt"));
    ASSERT_EQ(read(10), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data("q1"));
}

TEST_F(FileTest, ListingFallsBackToFullNamesThatMatch) {
    WriteFile(dir.file("Quarterly report.txt"), "");
    ASSERT_EQ(open(0, 2, "QUARTERLY*"), kEventData);
    EXPECT_EQ(readAll(), (std::vector<Bytes>{"Quarterly report.txt"}));
}

TEST_F(FileTest, EmptyListingEndsAtOnce) {
    ASSERT_EQ(open(0, 3, "*.NONE"), kEventData);
    EXPECT_EQ(read(100), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
}

TEST_F(FileTest, SecondOpenGives199AndClosesTheFirst) {
    WriteFile(dir.file("a.bin"), "a");
    ASSERT_EQ(open(0, 3, "*"), kEventData);
    const std::string temp = file.TempPath();
    EXPECT_EQ(open(0, 0, "A.BIN"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonInUse));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(service.session().FileStatus, 0);
}

TEST_F(FileTest, RefusedSecondOpenKeepsWhatWasWritten) {
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        WriteFile(dir.file("data.bin"), "old");
        ASSERT_EQ(open(1, kind, "DATA.BIN"), kEventData);
        ASSERT_EQ(write("new"), kEventData);
        host.finished = 0;
        EXPECT_EQ(open(0, 0, "DATA.BIN"), kEventAbort);
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonInUse));
        EXPECT_EQ(host.finished, 1);  // the file written is complete
        EXPECT_EQ(ReadFile(dir.file("data.bin")), kind == 0 ? "new" : "new\r\n");
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
        start();
    }
}

TEST_F(FileTest, ShortListingOfAnExactShortNameShowsTheShortName) {
    WriteFile(dir.file("AVeryLongName.odb"), "");
    WriteFile(dir.file("Other.odb"), "");
    for (const char* name : {"AVERYL>1.ODB", "averyl~1.odb", "AVERYL>?.ODB"}) {
        ASSERT_EQ(open(0, 2, name), kEventData) << name;
        EXPECT_EQ(readAll(), std::vector<Bytes>{"AVERYL>1.ODB"}) << name;
        start();
    }
}

struct FailureCase {
    const char* what;
    std::vector<Bytes> before;
    Bytes request;
    int reason;
};
// Test names show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class FileFailures : public FileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileFailures, GiveTheirReasonAndEndTheRequest) {
    const FailureCase& c = GetParam();
    WriteFile(dir.file("Exists.bin"), "0123456789");
    WriteFile(dir.file("Exists.txt"), "a long line of text\r\n");
    for (const Bytes& b : c.before) ASSERT_EQ(send(b), kEventData) << c.what;
    EXPECT_EQ(send(c.request), kEventAbort) << c.what;
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(c.reason)) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
    EXPECT_EQ(service.session().FileStatus, 0) << c.what;
}

const Bytes kOpenBin = Cmd(kOpen, {0, 0}, "EXISTS.BIN");
const Bytes kOpenText = Cmd(kOpen, {0, 1}, "EXISTS.TXT");
const Bytes kOpenNew = Cmd(kOpen, {1, 0}, "NEW.BIN");

INSTANTIATE_TEST_SUITE_P(
    Table, FileFailures,
    ::testing::Values(
        FailureCase{"command above 4", {}, Cmd(5), kReasonBadRequest},
        FailureCase{"empty payload", {}, Bytes{}, kReasonBadRequest},
        FailureCase{"mode above 4", {}, Cmd(kOpen, {5, 0}, "X"), kReasonBadRequest},
        FailureCase{"kind above 3", {}, Cmd(kOpen, {1, 4}, "X"), kReasonBadRequest},
        FailureCase{"OPEN of one byte", {}, Cmd(kOpen, {1}), kReasonBadRequest},
        FailureCase{"unusable name", {}, Cmd(kOpen, {1, 0}, "*.BIN"), kReasonNotFound},
        FailureCase{"name with NUL", {}, Cmd(kOpen, {1, 0}, B({'A', 0, 'B'})), kReasonNotFound},
        FailureCase{"missing, mode 0", {}, Cmd(kOpen, {0, 0}, "NONE"), kReasonNotFound},
        FailureCase{"missing, mode 2", {}, Cmd(kOpen, {2, 1}, "NONE"), kReasonNotFound},
        FailureCase{"missing, mode 4", {}, Cmd(kOpen, {4, 0}, "NONE"), kReasonNotFound},
        FailureCase{
            "listing of a missing folder", {}, Cmd(kOpen, {0, 3}, "NO\\*"), kReasonNotFound},
        FailureCase{"mode 3 existing", {}, Cmd(kOpen, {3, 0}, "EXISTS.BIN"), kReasonExists},
        FailureCase{"WRITE with nothing open", {}, Cmd(kWrite, {}, "x"), kReasonNotAllowed},
        FailureCase{
            "WRITE to a file being read", {kOpenBin}, Cmd(kWrite, {}, "x"), kReasonNotAllowed},
        FailureCase{"READ with nothing open", {}, Cmd(kRead, {1}), kReasonNotAllowed},
        FailureCase{"READ of a file being written", {kOpenNew}, Cmd(kRead, {1}), kReasonNotAllowed},
        FailureCase{"READ without length", {kOpenBin}, Cmd(kRead), kReasonBadRequest},
        FailureCase{
            "READ at the end", {kOpenBin, Cmd(kRead, {10})}, Cmd(kRead, {10}), kReasonEndOfFile},
        FailureCase{"line longer than asked", {kOpenText}, Cmd(kRead, {10}), kReasonRecordTooLong},
        FailureCase{"SEEK with nothing open", {}, Cmd(kSeek, {0}, "0"), kReasonNotAllowed},
        FailureCase{"SEEK without origin", {kOpenBin}, Cmd(kSeek), kReasonBadRequest},
        FailureCase{"SEEK origin above 2", {kOpenBin}, Cmd(kSeek, {3}, "0"), kReasonBadRequest},
        FailureCase{"SEEK on a text file", {kOpenText}, Cmd(kSeek, {0}, "0"), kReasonBadRequest},
        FailureCase{"SEEK on a listing",
                    {Cmd(kOpen, {0, 3}, "*")},
                    Cmd(kSeek, {0}, "0"),
                    kReasonBadRequest},
        FailureCase{"SEEK before the start", {kOpenBin}, Cmd(kSeek, {1}, "-1"), kReasonNotAllowed}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::to_string(info.index); });

TEST_F(FileTest, FullDiskGives186) {
    WriteFile(dir.file("data.bin"), "old");
    file.writeFunction = &test::DiskFullWrite;
    ASSERT_EQ(open(1, 0, "DATA.BIN"), kEventData);
    EXPECT_EQ(write("x"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonDiskFull));
    EXPECT_EQ(ReadFile(dir.file("data.bin")), "old");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST_F(FileTest, UnreadableFileGives199) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads everything (run the tests as an ordinary user)";
    WriteFile(dir.file("secret.bin"), "x");
    std::filesystem::permissions(dir.file("secret.bin"), std::filesystem::perms::none);
    EXPECT_EQ(open(0, 0, "SECRET.BIN"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonInUse));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST_F(FileTest, CreatingOverAnExistingFileKeepsItsOldContentAsABackup) {
    host.keepVersions = 1;
    WriteFile(dir.file("data.bin"), "old");
    for (const char* content : {"new", "newer"}) {
        start();
        ASSERT_EQ(open(1, 0, "DATA.BIN"), kEventData);
        ASSERT_EQ(write(content), kEventData);
        ASSERT_EQ(send(Cmd(kClose)), kEventAbort);
    }
    EXPECT_EQ(ReadFile(dir.file("data.bin")), "newer");
    EXPECT_EQ(test::FolderNames(dir.path()),
              (std::vector<std::string>{"data.bin", "data.bin.~2~"}));
    EXPECT_EQ(ReadFile(dir.file("data.bin.~2~")), "new");
}

}  // namespace
}  // namespace kestrel
