#include "services/ftran_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/reason_codes.h"
#include "services/name_mapping.h"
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
using Frame = FakeServiceHost::Frame;

constexpr int kOpen = 0, kClose = 1, kWrite = 2, kRead = 3;

struct FtranTest : ::testing::Test {
    TempDir dir;
    FakeServiceHost host;
    TransferFile file;
    FtranService ftran{host, file};

    void SetUp() override {
        host.downloadPath = dir.path();
        ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
        ASSERT_EQ(host.last(), FakeServiceHost::Data());
    }
    int send(int event, const Bytes& data = {}) {
        ftran.Handle(event, data);
        return event;
    }
    int open(int mode, int type, const std::string& name) {
        return send(kEventData, Cmd(kOpen, {mode, type}, name));
    }
    int write(const Bytes& record) { return send(kEventData, Cmd(kWrite, {}, record)); }
    int read(int maxLength) { return send(kEventData, Cmd(kRead, {maxLength})); }
    int close() { return send(kEventData, Cmd(kClose)); }
    // Reads until the end of the file; returns the records.
    std::vector<Bytes> readAll(int maxLength = 255) {
        std::vector<Bytes> records;
        while (read(maxLength) == kEventData && host.last().type == kFrameData) {
            records.push_back(host.last().payload);
        }
        return records;
    }
};

struct DataFileCase {
    int dataFileType;
    const char* fileName;
    Bytes content;
};
// Test names show the case, not its bytes.
void PrintTo(const DataFileCase& c, std::ostream* os) {
    *os << c.fileName;
}

class FtranDataFiles : public FtranTest, public ::testing::WithParamInterface<DataFileCase> {};

TEST_P(FtranDataFiles, RecordsGoBothWaysInTheChosenForm) {
    const DataFileCase& c = GetParam();
    host.dataFileType = c.dataFileType;
    const std::vector<Bytes> records = {"Smith\tJohn\t12 Main St, Leeds", "say \"hi\"\t1,5;2", ""};
    ASSERT_EQ(open(1, 0, "SALES"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data());
    EXPECT_EQ(host.currentState, WindowState::Downld);
    EXPECT_EQ(host.currentFile, dir.file(c.fileName));
    for (const Bytes& r : records) {
        ASSERT_EQ(write(r), kEventData);
        EXPECT_EQ(host.last(), FakeServiceHost::Data());
    }
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(host.currentFile, "");
    EXPECT_EQ(ReadFile(dir.file(c.fileName)), c.content);
    EXPECT_EQ(host.stats[1], 28 + 2 + 14 + 2 + 0 + 2);
    EXPECT_EQ(host.stats[3], 1);

    ASSERT_EQ(open(0, 0, "SALES"), kEventData);
    EXPECT_EQ(host.currentState, WindowState::Upload);
    EXPECT_EQ(readAll(), records);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonEndOfFile));
    EXPECT_EQ(host.stats[2], 28 + 2 + 14 + 2 + 0 + 2);
    EXPECT_EQ(host.stats[4], 1);  // end of file counts the file as sent
}

INSTANTIATE_TEST_SUITE_P(
    AllForms, FtranDataFiles,
    ::testing::Values(
        DataFileCase{0, "Sales.odb", "Smith\tJohn\t12 Main St, Leeds\r\nsay \"hi\"\t1,5;2\r\n\r\n"},
        DataFileCase{1, "Sales.txt", "Smith\tJohn\t12 Main St, Leeds\r\nsay \"hi\"\t1,5;2\r\n\r\n"},
        DataFileCase{2, "Sales.csv",
                     "Smith,John,\"12 Main St, Leeds\"\r\n\"say \"\"hi\"\"\",\"1,5;2\"\r\n\r\n"},
        DataFileCase{3, "Sales.csv",
                     "Smith;John;12 Main St, Leeds\r\n\"say \"\"hi\"\"\";\"1,5;2\"\r\n\r\n"}));

TEST_F(FtranTest, ANameWithAnExtensionIsNeverConverted) {
    host.dataFileType = 3;
    ASSERT_EQ(open(1, 0, "SALES.TXT"), kEventData);
    ASSERT_EQ(write("a;b\tc"), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Sales.txt")), "a;b\tc\r\n");
}

TEST_F(FtranTest, ExtensionsByType) {
    std::string sep;
    EXPECT_EQ(FtranFileName("PROG", 1, 0, sep), "PROG.opl");
    EXPECT_EQ(FtranFileName("PROG", 2, 0, sep), "PROG.ob2");
    EXPECT_EQ(FtranFileName("PROG", 10, 0, sep), "PROG.oba");
    EXPECT_EQ(FtranFileName("PROG", 16, 0, sep), "PROG.ob10");
    EXPECT_EQ(FtranFileName("PROG.X", 16, 2, sep), "PROG.X");
    EXPECT_EQ(FtranFileName("A.LONGER", 0, 2, sep), "A.LONGER.csv");
    EXPECT_EQ(sep, ",");
    EXPECT_EQ(FtranFileName("DIR.X\\FILE", 0, 0, sep), "DIR.X\\FILE.odb");
}

TEST_F(FtranTest, OplSourceUpload) {
    ASSERT_EQ(open(1, 1, "PROG"), kEventData);
    ASSERT_EQ(write(B({'A', 0, 'B', 0})), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Prog.opl")), "A\r\nB\r\n");
}

TEST_F(FtranTest, OplSourceDownloadIsWrappedInAContainer) {
    WriteFile(dir.file("Prog.opl"),
              "A\r\nB\x07"
              "C\n");
    ASSERT_EQ(open(0, 1, "PROG"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0, 0x0a, 0x81, 0, 0, 0, 0x06})));
    ASSERT_FALSE(file.TempPath().empty());
    const std::string temp = file.TempPath();
    EXPECT_EQ(ReadFile(temp),
              Bytes("ORG") + B({0, 10, 0x81, 0, 0, 0, 6}) + B({'A', 0}) + Bytes("B C") + B({0}));
    EXPECT_EQ(readAll(3), (std::vector<Bytes>{B({'A', 0, 'B'}), B({' ', 'C', 0})}));
    EXPECT_EQ(host.stats[2], 4 + 4);              // each NUL counts for its line end
    EXPECT_FALSE(std::filesystem::exists(temp));  // the request ended: the container is gone
}

TEST_F(FtranTest, OplSourceOfTwoLines) {
    WriteFile(dir.file("Prog.opl"), "A\r\nB\r\n");
    ASSERT_EQ(open(0, 1, "PROG"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0, 8, 0x81, 0, 0, 0, 4})));
    EXPECT_EQ(ReadFile(file.TempPath()),
              Bytes("ORG") + B({0, 8, 0x81, 0, 0, 0, 4, 'A', 0, 'B', 0}));
}

TEST_F(FtranTest, BlockFileBothWays) {
    const Bytes block = [] {
        Bytes b;
        for (int i = 0; i < 300; ++i) b += static_cast<char>(i * 7);
        return b;
    }();
    ASSERT_EQ(open(1, 2, "BLOCK"), kEventData);
    ASSERT_EQ(write(block.substr(0, 200)), kEventData);
    ASSERT_EQ(write(block.substr(200)), kEventData);
    // Nothing under the target's name before CLOSE.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Block.ob2")));
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Block.ob2")), Bytes("ORG") + B({0x01, 0x2c, 130}) + block);

    ASSERT_EQ(open(0, 2, "BLOCK"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x01, 0x2c, 130})));
    EXPECT_EQ(readAll(255), (std::vector<Bytes>{block.substr(0, 255), block.substr(255)}));
}

TEST_F(FtranTest, BlockTypeByteIsCheckedOnRead) {
    WriteFile(dir.file("Prog.ob3"), Bytes("ORG") + B({0, 1, 131, 0x42}));
    ASSERT_EQ(open(0, 3, "PROG"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0, 1, 131})));
    EXPECT_EQ(readAll(), (std::vector<Bytes>{B({0x42})}));
}

TEST_F(FtranTest, BadBlockHeadersAreRefused) {
    const Bytes big = Bytes("ORG") + B({0xff, 0xff, 130}) + Bytes(65536, 'x');  // 65536 > word
    for (const Bytes& content :
         {Bytes("ORG") + B({0, 1, 131, 0}), Bytes("ORG") + B({0, 2, 130, 0}), Bytes("OR"), big}) {
        WriteFile(dir.file("Prog.ob2"), content);
        EXPECT_EQ(open(0, 2, "PROG"), kEventAbort);
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonBadRequest));
        ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
    }
}

TEST_F(FtranTest, BlockAppendKeepsTheOldBlockAndFixesTheLength) {
    WriteFile(dir.file("Prog.ob2"), Bytes("ORG") + B({0, 2, 130, 1, 2}));
    ASSERT_EQ(open(4, 2, "PROG"), kEventData);
    ASSERT_EQ(write(B({3})), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Prog.ob2")), Bytes("ORG") + B({0, 3, 130, 1, 2, 3}));
}

TEST_F(FtranTest, BlockLongerThanItsLengthWordIsRefused) {
    ASSERT_EQ(open(1, 2, "BIG"), kEventData);
    const Bytes chunk(255, 'x');
    int event = kEventData;
    int writes = 0;
    while (event == kEventData && writes < 300) {
        event = write(chunk);
        ++writes;
    }
    EXPECT_EQ(event, kEventAbort);
    EXPECT_EQ(writes, 65535 / 255 + 1);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotAllowed));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Big.ob2")));
}

TEST_F(FtranTest, DataFileAppend) {
    WriteFile(dir.file("Sales.odb"), "one\r\ntwo");  // last line without line end
    ASSERT_EQ(open(4, 0, "SALES"), kEventData);
    ASSERT_EQ(write("three"), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(host.stats[3], 1);
}

// What the journal is told of an OPEN that fails: the name given, the path, the way and the
// reason; a malformed OPEN is no file refused.
TEST_F(FtranTest, RefusedOpensTellTheirNameAndReason) {
    WriteFile(dir.file("Sales.odb"), "one\r\n");
    EXPECT_EQ(open(0, 0, "MISSING"), kEventAbort);
    EXPECT_EQ(open(3, 0, "SALES"), kEventAbort);
    EXPECT_EQ(open(9, 0, "SALES"), kEventAbort);
    ASSERT_EQ(host.refused.size(), 2u);
    const auto& [missing, notFound] = host.refused[0];
    EXPECT_EQ(missing.name, "MISSING");
    EXPECT_EQ(missing.path, dir.file("Missing.odb"));
    EXPECT_EQ(missing.direction, Direction::Sent);
    EXPECT_EQ(notFound, kReasonNotFound);
    const auto& [exists, existsReason] = host.refused[1];
    EXPECT_EQ(exists.name, "SALES");
    EXPECT_EQ(exists.direction, Direction::Received);
    EXPECT_EQ(existsReason, kReasonExists);
}

TEST_F(FtranTest, AppendWithoutDataCountsNoFile) {
    WriteFile(dir.file("Sales.odb"), "one\r\n");
    ASSERT_EQ(open(4, 0, "SALES"), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(host.stats[3], 0);
    EXPECT_EQ(host.finished, 1);  // complete all the same: nothing was broken off
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "one\r\n");
}

TEST_F(FtranTest, BrokenOffReplacementKeepsTheOldFile) {
    // Link loss and an error break the transfer off.
    const std::vector<std::function<void()>> breakOffs = {
        [&] { EXPECT_EQ(send(kEventAbort), kEventAbort); },
        [&] { EXPECT_EQ(read(10), kEventAbort); },
    };
    for (int mode : {1, 2, 4}) {
        for (const auto& breakOff : breakOffs) {
            WriteFile(dir.file("Sales.odb"), "old\r\n");
            ASSERT_EQ(open(mode, 0, "SALES"), kEventData);
            ASSERT_EQ(write("new"), kEventData);
            breakOff();
            EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "old\r\n") << mode;
            EXPECT_EQ(test::FolderNames(dir.path()), (std::vector<std::string>{"Sales.odb"}));
            send(kEventAbort);
            ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
        }
    }
    // A new file broken off leaves nothing behind.
    ASSERT_EQ(open(3, 0, "FRESH"), kEventData);
    ASSERT_EQ(write("x"), kEventData);
    send(kEventAbort);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Fresh.odb")));
}

struct NextOpenCase {
    const char* what;
    int mode;
    int type;
    const char* name;
    const char* file;
    Bytes old;  // the file before, when not empty
    Bytes written;
    Bytes stored;
};
void PrintTo(const NextOpenCase& c, std::ostream* os) {
    *os << c.what;
}

class FtranNextOpen : public FtranTest, public ::testing::WithParamInterface<NextOpenCase> {};

TEST_P(FtranNextOpen, StoresTheWrittenFileAsCloseDoesWithoutCountingIt) {
    const NextOpenCase& c = GetParam();
    WriteFile(dir.file("Other.odb"), "other\r\n");
    if (!c.old.empty()) WriteFile(dir.file(c.file), c.old);
    ASSERT_EQ(open(c.mode, c.type, c.name), kEventData);
    ASSERT_EQ(write(c.written), kEventData);
    // No CLOSE: the Organiser opens its next file.
    ASSERT_EQ(open(0, 0, "OTHER"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data());
    EXPECT_EQ(ReadFile(dir.file(c.file)), c.stored);
    EXPECT_EQ(host.stats[3], 0);
    EXPECT_EQ(host.currentFile, dir.file("Other.odb"));
    EXPECT_EQ(read(10), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data("other"));
    // The request's end does not undo it, and nothing else is left in the folder.
    send(kEventAbort);
    EXPECT_EQ(ReadFile(dir.file(c.file)), c.stored);
    std::vector<std::string> expected = {"Other.odb", c.file};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::FolderNames(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, FtranNextOpen,
    ::testing::Values(
        NextOpenCase{"create or replace", 1, 0, "SALES", "Sales.odb", "old\r\n", "new", "new\r\n"},
        NextOpenCase{"replace", 2, 0, "SALES", "Sales.odb", "old\r\n", "new", "new\r\n"},
        NextOpenCase{"create new", 3, 0, "SALES", "Sales.odb", "", "new", "new\r\n"},
        NextOpenCase{"append", 4, 0, "SALES", "Sales.odb", "old\r\n", "new", "old\r\nnew\r\n"},
        NextOpenCase{"OPL source", 1, 1, "PROG", "Prog.opl", "", B({'A', 0}), "A\r\n"},
        NextOpenCase{"block file", 1, 2, "BLOCK", "Block.ob2", "", "abc",
                     Bytes("ORG") + B({0, 3, 130}) + "abc"}),
    [](const ::testing::TestParamInfo<NextOpenCase>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(FtranTest, NextOpenKeepsTheCreateNewRule) {
    ASSERT_EQ(open(3, 0, "NEW"), kEventData);
    ASSERT_EQ(write("mine"), kEventData);
    WriteFile(dir.file("New.odb"), "theirs\r\n");
    EXPECT_EQ(open(3, 0, "OTHER"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonExists));
    EXPECT_EQ(ReadFile(dir.file("New.odb")), "theirs\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"New.odb"});
}

TEST_F(FtranTest, NamesOfAFolderGive189AndMakeNoHiddenFile) {
    std::filesystem::create_directory(dir.file("Letters"));
    for (const char* name : {"\\", "C:", "C:\\", " \\ ", "LETTERS\\", "/"}) {
        for (int type : {0, 1, 2}) {
            EXPECT_EQ(open(1, type, name), kEventAbort) << name << " " << type;
            EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotFound)) << name;
            ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
        }
    }
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Letters"});
    EXPECT_TRUE(test::FolderNames(dir.file("Letters")).empty());
}

TEST_F(FtranTest, ReplacementTakesPlaceAtClose) {
    WriteFile(dir.file("Sales.odb"), "old\r\n");
    ASSERT_EQ(open(2, 0, "SALES"), kEventData);
    ASSERT_EQ(write("new"), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "old\r\n");
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "new\r\n");
    // The next OPEN after CLOSE does not undo it.
    ASSERT_EQ(open(0, 0, "SALES"), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "new\r\n");
}

TEST_F(FtranTest, FullDiskGives186AndNoHalfWrittenFile) {
    WriteFile(dir.file("Sales.odb"), "old\r\n");
    file.writeFunction = &test::BudgetWrite;
    for (int mode : {1, 3}) {
        const char* name = mode == 1 ? "SALES" : "NEW";
        test::FailAfter(8);
        ASSERT_EQ(open(mode, 0, name), kEventData);
        ASSERT_EQ(write("12345"), kEventData);
        EXPECT_EQ(write("67890"), kEventAbort);
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonDiskFull));
        ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
    }
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "old\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Sales.odb"});
    // Full already when the block header is written.
    file.writeFunction = &test::DiskFullWrite;
    EXPECT_EQ(open(1, 2, "BLOCK"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonDiskFull));
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Sales.odb"});
}

TEST_F(FtranTest, SecondOpenClosesTheFirstWithoutCountingIt) {
    WriteFile(dir.file("A.odb"), "a\r\n");
    WriteFile(dir.file("B.odb"), "b\r\n");
    ASSERT_EQ(open(0, 0, "A"), kEventData);
    ASSERT_EQ(open(0, 0, "B"), kEventData);
    EXPECT_EQ(host.currentFile, dir.file("B.odb"));
    ASSERT_EQ(read(10), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data("b"));
    EXPECT_EQ(host.stats[4], 0);
}

TEST_F(FtranTest, DriveAndRootNamesStayInTheDownloadFolder) {
    ASSERT_EQ(open(1, 0, "C:LETTERS"), kEventData);
    EXPECT_EQ(host.currentFile, dir.file("Letters.odb"));
    ASSERT_EQ(open(1, 0, "\\LETTERS"), kEventData);
    EXPECT_EQ(host.currentFile, dir.file("Letters.odb"));
}

struct FailureCase {
    const char* what;
    Bytes setupFile;  // created as Exists.odb when not empty
    std::vector<Bytes> before;
    Bytes request;
    int reason;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class FtranFailures : public FtranTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FtranFailures, GiveTheirReasonAndEndTheRequest) {
    const FailureCase& c = GetParam();
    WriteFile(dir.file("Exists.odb"), "a very long line\r\n");
    for (const Bytes& b : c.before) ASSERT_EQ(send(kEventData, b), kEventData) << c.what;
    EXPECT_EQ(send(kEventData, c.request), kEventAbort) << c.what;
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(c.reason)) << c.what;
    EXPECT_EQ(ftran.session().FtranStatus, 0) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
}

const Bytes kOpenExisting = Cmd(kOpen, {0, 0}, "EXISTS");
const Bytes kOpenNew = Cmd(kOpen, {1, 0}, "NEW");

INSTANTIATE_TEST_SUITE_P(
    Table, FtranFailures,
    ::testing::Values(
        FailureCase{"command above 3", {}, {}, Cmd(4), kReasonBadRequest},
        FailureCase{"empty payload", {}, {}, Bytes{}, kReasonBadRequest},
        FailureCase{"mode above 4", {}, {}, Cmd(kOpen, {5, 0}, "X"), kReasonBadRequest},
        FailureCase{"type above 16", {}, {}, Cmd(kOpen, {1, 17}, "X"), kReasonBadRequest},
        FailureCase{"OPEN of one byte", {}, {}, Cmd(kOpen, {1}), kReasonBadRequest},
        FailureCase{"OPEN without mode", {}, {}, Cmd(kOpen), kReasonBadRequest},
        FailureCase{"wildcard name", {}, {}, Cmd(kOpen, {1, 0}, "*"), kReasonNotFound},
        FailureCase{"missing folder", {}, {}, Cmd(kOpen, {1, 0}, "NO\\X"), kReasonNotFound},
        FailureCase{"empty name", {}, {}, Cmd(kOpen, {1, 0}), kReasonNotFound},
        FailureCase{"mode 0 missing", {}, {}, Cmd(kOpen, {0, 0}, "NONE"), kReasonNotFound},
        FailureCase{"mode 2 missing", {}, {}, Cmd(kOpen, {2, 0}, "NONE"), kReasonNotFound},
        FailureCase{"mode 4 missing", {}, {}, Cmd(kOpen, {4, 0}, "NONE"), kReasonNotFound},
        FailureCase{"mode 3 existing", {}, {}, Cmd(kOpen, {3, 0}, "EXISTS"), kReasonExists},
        FailureCase{"control character", {}, {}, Cmd(kOpen, {1, 0}, "A\tB"), kReasonNotFound},
        FailureCase{"300 characters", {}, {}, Cmd(kOpen, {1, 0}, Bytes(300, 'A')), kReasonNotFound},
        FailureCase{"WRITE with nothing open", {}, {}, Cmd(kWrite, {}, "x"), kReasonNotAllowed},
        FailureCase{"WRITE to a file being read",
                    {},
                    {kOpenExisting},
                    Cmd(kWrite, {}, "x"),
                    kReasonNotAllowed},
        FailureCase{"READ with nothing open", {}, {}, Cmd(kRead, {10}), kReasonNotAllowed},
        FailureCase{
            "READ of a file being written", {}, {kOpenNew}, Cmd(kRead, {10}), kReasonNotAllowed},
        FailureCase{"READ without length", {}, {kOpenExisting}, Cmd(kRead), kReasonBadRequest},
        FailureCase{
            "line longer than asked", {}, {kOpenExisting}, Cmd(kRead, {10}), kReasonRecordTooLong},
        FailureCase{"READ at the end",
                    {},
                    {kOpenExisting, Cmd(kRead, {100})},
                    Cmd(kRead, {100}),
                    kReasonEndOfFile}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::to_string(info.index); });

TEST_F(FtranTest, FolderNameGives189) {
    std::filesystem::create_directory(dir.file("Sub.odb"));
    EXPECT_EQ(open(0, 0, "SUB"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotFound));
}

TEST_F(FtranTest, VeryLongPcLineGives185) {
    WriteFile(dir.file("Long.odb"), Bytes(10000, 'x') + "\r\nshort\r\n");
    ASSERT_EQ(open(0, 0, "LONG"), kEventData);
    EXPECT_EQ(read(255), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonRecordTooLong));
}

TEST_F(FtranTest, LinkLossClosesTheFileAndDeletesTheContainer) {
    WriteFile(dir.file("Prog.opl"), "A\r\n");
    ASSERT_EQ(open(0, 1, "PROG"), kEventData);
    const std::string temp = file.TempPath();
    ASSERT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(send(kEventAbort), kEventAbort);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ftran.session().FtranStatus, 0);
}

TEST_F(FtranTest, MovedIsClearedOnlyAtRequestStart) {
    WriteFile(dir.file("A.odb"), "a\r\n");
    ASSERT_EQ(open(0, 0, "A"), kEventData);
    ASSERT_EQ(read(10), kEventData);
    EXPECT_TRUE(ftran.session().FtranMoved);
    ASSERT_EQ(open(0, 0, "A"), kEventData);
    EXPECT_TRUE(ftran.session().FtranMoved);
    ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
    EXPECT_FALSE(ftran.session().FtranMoved);
}

struct FtranBackupTest : FtranTest {
    void SetUp() override {
        FtranTest::SetUp();
        host.keepVersions = 2;
        WriteFile(dir.file("Notes.odb"), "old\r\n");
    }
    // A data file NOTES written with one record, the request then ended by the link (event 0)
    // before or after CLOSE.
    void replace(int mode, const Bytes& record, bool closed) {
        ASSERT_EQ(open(mode, 0, "NOTES"), kEventData);
        ASSERT_EQ(write(record), kEventData);
        if (closed) {
            ASSERT_EQ(close(), kEventData);
        }
        (void)send(kEventAbort);
    }
};

TEST_F(FtranBackupTest, AReplacedFileKeepsItsOldContentAndABrokenOffOneNothing) {
    replace(2, "second", true);
    EXPECT_EQ(ReadFile(dir.file("Notes.odb")), "second\r\n");
    EXPECT_EQ(ReadFile(dir.file("Notes.odb.~1~")), "old\r\n");
    replace(1, "broken", false);  // link lost before CLOSE: old file kept, no backup
    EXPECT_EQ(ReadFile(dir.file("Notes.odb")), "second\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()),
              (std::vector<std::string>{"Notes.odb", "Notes.odb.~1~"}));
    replace(1, "third", true);
    replace(1, "fourth", true);
    EXPECT_EQ(test::FolderNames(dir.path()),
              (std::vector<std::string>{"Notes.odb", "Notes.odb.~2~", "Notes.odb.~3~"}));
    EXPECT_EQ(ReadFile(dir.file("Notes.odb.~3~")), "third\r\n");
    // An append keeps the old content in the file itself: no backup.
    replace(4, "fifth", true);
    EXPECT_EQ(ReadFile(dir.file("Notes.odb")), "fourth\r\nfifth\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()).size(), 3u);
}

TEST_F(FtranBackupTest, BackupsAreNeverTheOrganisersFiles) {
    replace(2, "second", true);
    ASSERT_TRUE(std::filesystem::exists(dir.file("Notes.odb.~1~")));
    // Not reachable by name, in any case.
    for (const char* name : {"NOTES.ODB.~1~", "notes.odb.~1~"}) {
        ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
        EXPECT_EQ(open(0, 0, name), kEventAbort) << name;
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotFound)) << name;
    }
    // Not listed, by full or short names, and not numbered among the short names.
    TransferFile listing;
    for (int kind : {kKindFullListing, kKindShortListing}) {
        ASSERT_TRUE(listing.OpenTransferFile(dir.file("*"), OpenMode::Read, kind).ok());
        Bytes all;
        while (!listing.AtFileEnd()) {
            int max = 255;
            Result<Bytes> line = listing.ReadRecord(host, max);
            ASSERT_TRUE(line.ok());
            all += *line + "\n";
        }
        EXPECT_EQ(all, "Notes.odb\n") << kind;
        listing.CloseTransferFile();
    }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The whole of a listing of pattern, one name a line.
Bytes ListingOf(FakeServiceHost& host, const std::string& folder, const std::string& pattern,
                int kind) {
    TransferFile listing;
    host.downloadPath = folder;
    Bytes all;
    const FolderEntry entry = LocateOrganiserName(host, pattern, false, true);
    if (!listing.OpenTransferFile(entry, OpenMode::Read, kind)) return "(refused)";
    while (!listing.AtFileEnd()) {
        int max = 255;
        Result<Bytes> line = listing.ReadRecord(host, max);
        if (!line) break;
        all += *line + "\n";
    }
    return all;
}

TEST_F(FtranTest, EightBitNamesAreUtf8OnThePcAndTheOrganisersBytesAgainInListings) {
    ASSERT_EQ(open(1, 0, "CAF\xE9"), kEventData);  // 0xE9: the display's e with acute accent
    ASSERT_EQ(write("x"), kEventData);
    ASSERT_EQ(close(), kEventData);
    EXPECT_EQ(ReadFile(dir.file("Caf\xC3\xA9.odb")), "x\r\n");  // valid UTF-8 on the PC
    // A name an older version stored byte for byte, and one with a character beyond them.
    WriteFile(dir.file("Old\xE9.txt"), "old\r\n");
    WriteFile(dir.file("Price \xE2\x82\xAC.txt"), "euro\r\n");

    EXPECT_EQ(ListingOf(host, dir.path(), "*", kKindFullListing), "Caf\xE9.odb\nOld\xE9.txt\n");
    const Bytes shortNames = ListingOf(host, dir.path(), "*", kKindShortListing);
    EXPECT_NE(shortNames.find("PRICE>1.TXT"), std::string::npos) << shortNames;
    EXPECT_EQ(ListingOf(host, dir.path(), "CAF\xC9.*", kKindFullListing), "");  // no case folding
    EXPECT_EQ(ListingOf(host, dir.path(), "CAF\xE9.*", kKindFullListing), "Caf\xE9.odb\n");

    // Each name the listing gave opens the file it stands for.
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"CAF\xE9.ODB", "x"}, {"OLD\xE9.TXT", "old"}}) {
        ASSERT_EQ(send(kEventStart, "FTRAN"), kEventStart);
        ASSERT_EQ(open(0, 0, name), kEventData) << name;
        EXPECT_EQ(readAll(), std::vector<Bytes>{content}) << name;
    }
}

}  // namespace
}  // namespace kestrel
