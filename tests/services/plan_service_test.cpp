#include "services/plan_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "services_test_util.h"
#include "sheet/sheet.h"
#include "sheet/wks_file.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FakeServiceHost;

Bytes Bs(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

Bytes CellMsg(int column, int row, int kind, const std::string& text) {
    return Bs({column, row, kind}) + text;
}

class PlanTest : public ::testing::Test {
  protected:
    PlanTest() { host.downloadPath = dir.path(); }

    // Delivers one event and returns the event as the handler left it.
    int Send(int event, const Bytes& data = {}) {
        plan.Handle(event, data);
        return event;
    }
    int Start() { return Send(kEventStart, "PLAN"); }
    // The frame the last event sent.
    FakeServiceHost::Frame Last() const { return host.last(); }

    test::TempDir dir;
    FakeServiceHost host;
    PlanService plan{host};
};

TEST(PlanMenu, OffersTheFiveFormats) {
    const Bytes expected =
        Bs({3, 'W', 'K', 'S', 0, 2, 3, 'D', 'I', 'F', 0,   3,   3,   'C', 'S', 'V', 0, 4,
            3, 'T', 'X', 'T', 0, 5, 8, 'T', 'X', 'T', '(', 't', 'a', 'b', ')', 0,   6, 0});
    EXPECT_EQ(expected.size(), 36u);
    EXPECT_EQ(PlanMenuReply(), expected);

    FakeServiceHost host;
    PlanMenuService menu(host);
    int event = kEventStart;
    menu.Handle(event, "PLANM");
    EXPECT_EQ(event, kEventStart);
    ASSERT_EQ(host.frames.size(), 1u);
    EXPECT_EQ(host.frames[0], FakeServiceHost::Data(expected));
    event = kEventAcked;
    menu.Handle(event, {});
    EXPECT_EQ(event, kEventAbort);
    EXPECT_EQ(host.frames.size(), 1u);
    EXPECT_EQ(host.stats[2], 0);
}

TEST_F(PlanTest, ReceivesAWksSheetFromTheOrganiser) {
    ASSERT_EQ(Start(), kEventStart);
    EXPECT_EQ(Last(), FakeServiceHost::Data());
    ASSERT_EQ(Send(kEventData, Bs({130}) + "BUDGET"), kEventData);
    const std::string path = dir.file("Budget.wks");
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({0})));
    EXPECT_EQ(host.currentState, WindowState::Downld);
    EXPECT_EQ(host.currentFile, path);
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing under its name before the end

    ASSERT_EQ(Send(kEventAcked), kEventAcked);
    ASSERT_EQ(Send(kEventData, Bs({3, 2})), kEventData);  // 3 columns, 2 rows
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({0})));
    const Bytes cells[] = {CellMsg(0, 0, 34, "Hi"),   CellMsg(1, 0, 0, "12"),
                           CellMsg(2, 0, 0, "=A1*2"), CellMsg(2, 0, 0, "24"),
                           CellMsg(0, 1, 0, "2.5"),   CellMsg(5, 1, 0, "9")};
    long received = 2;
    for (const Bytes& c : cells) {
        ASSERT_EQ(Send(kEventData, c), kEventData);
        EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({0})));
        received += static_cast<long>(c.size());
    }
    ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);  // the request stays open
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({254, 0})));
    EXPECT_EQ(host.stats[1], received);
    EXPECT_EQ(host.stats[3], 1);
    // The value after the formula is its cached value; the other cells have none.
    EXPECT_EQ(plan.session().PlanCells.cachedValue(0, 2), 24.0);
    EXPECT_EQ(plan.session().PlanCells.cachedValue(0, 1), std::nullopt);
    EXPECT_NE(test::ReadFile(path).find(DoubleToBytes(24.0)), std::string::npos);

    Result<Sheet> read = ReadWksSheet(path);
    ASSERT_TRUE(read.ok()) << read.error().description;
    const Sheet& s = *read;
    ASSERT_EQ(s.rows(), 2);
    ASSERT_EQ(s.columns(), 3);
    EXPECT_EQ(s.at(0, 0), Label("Hi"));
    EXPECT_EQ(s.at(0, 1), Cell(int16_t{12}));
    EXPECT_EQ(s.at(0, 2), Formula("A1*2"));  // the formula, not the value after it
    EXPECT_EQ(s.at(1, 0), Cell(2.5));

    EXPECT_EQ(Send(kEventAbort), kEventAbort);
    EXPECT_EQ(plan.session().PlanPhase, 0);
    EXPECT_FALSE(plan.session().PlanCells.sized());
}

TEST(PlanCellFromOrganiser, TellsTheKinds) {
    const struct {
        int kind;
        const char* text;
        int format;
        Cell cell;
    } cases[] = {
        {0, "12", 2, Cell(int16_t{12})},  {0, "12.0", 2, Cell(12.0)},
        {0, "40000", 2, Cell(40000.0)},   {0, "-32767", 2, Cell(int16_t{-32767})},
        {0, "-32768", 2, Cell(-32768.0)}, {135, "1.5E-3", 3, Cell(0.0015)},
        {34, "12", 4, Label("12")},       {34, "=A1", 4, Label("=A1")},
        {0, "=A1+1", 2, Formula("A1+1")}, {0, "=A1+1", 4, Cell{}},
        {0, "=A1+1", 3, Cell{}},          {0, "1E999", 2, Cell{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlanCellFromOrganiser(static_cast<uint8_t>(c.kind), c.text, c.format), c.cell)
            << c.text << " " << c.format;
    }
}

TEST_F(PlanTest, CsvDropsTheFormulaAndKeepsTheValueAfterIt) {
    Start();
    Send(kEventData, Bs({128 + 4}) + "sheet");
    Send(kEventData, Bs({1, 1}));
    Send(kEventData, CellMsg(0, 0, 0, "=B1*2"));
    Send(kEventData, CellMsg(0, 0, 0, "14"));
    ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);
    EXPECT_EQ(test::ReadFile(dir.file("sheet.CSV")), "\"14\",\r\n");
}

TEST_F(PlanTest, SendsASheetToTheOrganiser) {
    Sheet s(2, 3);
    s.at(0, 0) = Label("Hi");
    s.at(1, 2) = Cell(int16_t{5});
    ASSERT_EQ(test::Code(WriteWksSheet(s, dir.file("Budget.wks"))), 0);

    Start();
    ASSERT_EQ(Send(kEventData, Bs({2}) + "BUDGET"), kEventData);
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({0})));
    EXPECT_EQ(host.currentState, WindowState::Upload);
    EXPECT_EQ(host.currentFile, dir.file("Budget.wks"));
    Send(kEventData, Bs({0}));
    EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(0, 0, 34, "Hi")));
    Send(kEventData, Bs({0}));
    EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(2, 1, 135, "5")));
    Send(kEventData, Bs({0}));
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({254, 0})));
    EXPECT_EQ(host.stats[2], 2 + 3 + 1 + 3);
    EXPECT_EQ(host.stats[4], 1);
    // Asked again after the end: the end again, counted once.
    ASSERT_EQ(Send(kEventData, Bs({0})), kEventData);
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({254, 0})));
    EXPECT_EQ(host.stats[4], 1);
}

TEST_F(PlanTest, SendsNumbersAndFormulasAsText) {
    Sheet s(1, 3);
    s.at(0, 0) = Cell(1.5);
    s.at(0, 1) = Formula("A1+1");
    s.at(0, 2) = Cell(int16_t{-7});
    ASSERT_EQ(test::Code(WriteWksSheet(s, dir.file("nums.wks"))), 0);
    Start();
    Send(kEventData, Bs({2}) + "nums.wks");
    Send(kEventData, {});
    EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(0, 0, 135, "1.5E0")));
    Send(kEventData, {});
    EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(1, 0, 135, "=A1+1")));
    Send(kEventData, {});
    EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(2, 0, 135, "-7")));
}

TEST_F(PlanTest, EveryFormatTravelsBothWays) {
    for (int format = 2; format <= 6; ++format) {
        const std::string name = "round" + std::to_string(format);
        Start();
        ASSERT_EQ(Send(kEventData, Bs({128 + format}) + name), kEventData) << format;
        Send(kEventData, Bs({2, 1}));
        Send(kEventData, CellMsg(0, 0, 34, "word"));
        Send(kEventData, CellMsg(1, 0, 0, "2.5"));
        ASSERT_EQ(Send(kEventData, Bs({254})), kEventData) << format;
        Send(kEventAbort);

        host.frames.clear();
        Start();
        ASSERT_EQ(Send(kEventData, Bs({format}) + name), kEventData) << format;
        Send(kEventData, {});
        EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(0, 0, 34, "word"))) << format;
        Send(kEventData, {});
        EXPECT_EQ(Last(), FakeServiceHost::Data(CellMsg(1, 0, 135, "2.5E0"))) << format;
        Send(kEventAbort);
    }
}

TEST_F(PlanTest, FailuresEndTheRequestWithTheirReason) {
    std::filesystem::create_directory(dir.file("Folder.wks"));
    test::WriteFile(dir.file("Bad.dif"), "VECTORS\r\n0,1\r\n\"\"\r\n");  // no TUPLES
    const struct {
        const char* name;
        Bytes header;
        int reason;
    } cases[] = {
        {"missing DIF file", Bs({3}) + "nothing", 189},
        {"missing CSV file", Bs({4}) + "nothing.csv", 189},
        {"wildcard name", Bs({2}) + "a*b", 189},
        {"folder that does not exist", Bs({130}) + "no/such/x", 189},
        {"a folder where the file should be", Bs({130}) + "FOLDER", 189},
        {"a folder to read", Bs({3}) + "Folder.wks", 189},
        {"malformed DIF file", Bs({3}) + "Bad.dif", 188},
        {"format 1 has no converter", Bs({129}) + "x", 190},
        {"format 7 has no converter", Bs({7}) + "x", 190},
        {"empty header", Bytes(), 190},
    };
    for (const auto& c : cases) {
        host.frames.clear();
        Start();
        EXPECT_EQ(Send(kEventData, c.header), kEventAbort) << c.name;
        EXPECT_EQ(Last(), FakeServiceHost::Discon(c.reason)) << c.name;
        EXPECT_EQ(plan.session().PlanPhase, 0) << c.name;
    }
}

TEST_F(PlanTest, ShortMessagesGet190) {
    Start();
    Send(kEventData, Bs({130}) + "short");
    EXPECT_EQ(Send(kEventData, Bs({3})), kEventAbort);  // size without the row count
    EXPECT_EQ(Last(), FakeServiceHost::Discon(190));

    Start();
    Send(kEventData, Bs({130}) + "short");
    Send(kEventData, Bs({3, 3}));
    EXPECT_EQ(Send(kEventData, Bs({1, 1})), kEventAbort);  // cell without its kind
    EXPECT_EQ(Last(), FakeServiceHost::Discon(190));
    EXPECT_FALSE(plan.session().PlanCells.sized());
}

TEST_F(PlanTest, WriteFailureAtTheEndIsReported) {
    Start();
    Send(kEventData, Bs({131}) + "gone");
    Send(kEventData, Bs({1, 1}));
    Send(kEventData, CellMsg(0, 0, 0, "1"));
    std::filesystem::remove(dir.file("gone.DIF"));
    std::filesystem::create_directory(dir.file("gone.DIF"));
    EXPECT_EQ(Send(kEventData, Bs({254})), kEventAbort);
    EXPECT_EQ(Last(), FakeServiceHost::Discon(189));
}

TEST_F(PlanTest, ZeroSizeGivesAnEmptyFileAndCellsOutsideAreIgnored) {
    Start();
    Send(kEventData, Bs({133}) + "empty");
    Send(kEventData, Bs({0, 0}));
    Send(kEventData, CellMsg(0, 0, 0, "1"));
    EXPECT_EQ(Last(), FakeServiceHost::Data(Bs({0})));
    ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);
    EXPECT_EQ(test::ReadFile(dir.file("empty.TXT")), "");

    Start();
    Send(kEventData, Bs({134}) + "small");
    Send(kEventData, Bs({1, 1}));
    Send(kEventData, CellMsg(30, 120, 0, "1"));
    Send(kEventData, CellMsg(1, 0, 0, "2"));
    Send(kEventData, CellMsg(0, 0, 0, "3"));
    ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);
    EXPECT_EQ(test::ReadFile(dir.file("small.TXT")), "3\t\r\n");
}

// A sheet in Budget.wks that a new sheet from the Organiser would replace.
struct PlanReplaceTest : PlanTest {
    std::string path = dir.file("Budget.wks");
    Bytes before;
    void SetUp() override {
        Sheet old(1, 1);
        old.at(0, 0) = Label("old");
        ASSERT_EQ(test::Code(WriteWksSheet(old, path)), 0);
        before = test::ReadFile(path);
    }
    void ExpectOldFileAlone() {
        EXPECT_EQ(test::ReadFile(path), before);
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Budget.wks"});
    }
};

TEST_F(PlanReplaceTest, ASheetBrokenOffKeepsTheOldFile) {
    const std::vector<std::vector<Bytes>> progress = {
        {}, {Bs({2, 1})}, {Bs({2, 1}), CellMsg(0, 0, 34, "new")}};
    for (const std::vector<Bytes>& steps : progress) {
        for (bool linkLost : {true, false}) {
            SCOPED_TRACE(std::to_string(steps.size()) + (linkLost ? " link lost" : " error"));
            Start();
            ASSERT_EQ(Send(kEventData, Bs({130}) + "BUDGET"), kEventData);
            for (const Bytes& m : steps) ASSERT_EQ(Send(kEventData, m), kEventData);
            if (linkLost) {
                EXPECT_EQ(Send(kEventAbort), kEventAbort);
            } else {
                EXPECT_EQ(Send(kEventData, Bs({1})), kEventAbort);  // too short for any message
                EXPECT_EQ(Last(), FakeServiceHost::Discon(190));
            }
            ExpectOldFileAlone();
        }
    }
}

TEST_F(PlanReplaceTest, AFullDiskAtTheEndKeepsTheOldFile) {
    Start();
    ASSERT_EQ(Send(kEventData, Bs({130}) + "BUDGET"), kEventData);
    ASSERT_EQ(Send(kEventData, Bs({26, 10})), kEventData);
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 26; ++column) {
            ASSERT_EQ(Send(kEventData, CellMsg(column, row, 34, "a label of some length")),
                      kEventData);
        }
    }
    // No file may grow beyond 100 bytes now: the system refuses the rest as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int event = Send(kEventData, Bs({254}));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(event, kEventAbort);
    EXPECT_EQ(Last(), FakeServiceHost::Discon(186));
    EXPECT_EQ(host.stats[3], 0);  // no sheet received
    ExpectOldFileAlone();
}

TEST_F(PlanTest, RefusedSheetsTellTheirNameAndReason) {
    Start();
    EXPECT_EQ(Send(kEventData, Bs({3}) + "NOSHEET"), kEventAbort);  // a DIF sheet to send
    Start();
    EXPECT_EQ(Send(kEventData, Bs({130}) + ""), kEventAbort);  // no name
    ASSERT_EQ(host.refused.size(), 2u);
    EXPECT_EQ(host.refused[0].first.name, "NOSHEET");
    EXPECT_EQ(host.refused[0].first.path, dir.file("Nosheet.dif"));
    EXPECT_EQ(host.refused[0].first.direction, Direction::Sent);
    EXPECT_EQ(host.refused[0].second, 189);
    EXPECT_EQ(host.refused[1].first.path, "");
    EXPECT_EQ(host.refused[1].first.direction, Direction::Received);
}

TEST_F(PlanTest, NamesOfAFolderGive189AndMakeNoHiddenFile) {
    for (const char* name : {"", "\\", "C:", "C:\\"}) {
        Start();
        EXPECT_EQ(Send(kEventData, Bs({130}) + name), kEventAbort) << name;
        EXPECT_EQ(Last(), FakeServiceHost::Discon(189)) << name;
    }
    EXPECT_TRUE(test::FolderNames(dir.path()).empty());
}

TEST_F(PlanTest, ADotInAFolderNameIsNoExtension) {
    std::filesystem::create_directory(dir.file("Sub.d"));
    Start();
    ASSERT_EQ(Send(kEventData, Bs({130}) + "SUB.D\\X"), kEventData);
    EXPECT_EQ(host.currentFile, dir.file("Sub.d/X.wks"));
    Send(kEventData, Bs({1, 1}));
    ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);
    EXPECT_EQ(test::FolderNames(dir.file("Sub.d")), std::vector<std::string>{"X.wks"});
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST_F(PlanTest, ASheetThatReplacesAFileKeepsTheOldOneAsABackupUnlessBrokenOff) {
    host.keepVersions = 3;
    test::WriteFile(dir.file("Budget.csv"), "\"old\",\r\n");
    auto sendSheet = [this](bool complete) {
        ASSERT_EQ(Start(), kEventStart);
        ASSERT_EQ(Send(kEventData, Bs({132}) + "BUDGET"), kEventData);  // CSV to the PC
        ASSERT_EQ(Send(kEventData, Bs({1, 1})), kEventData);
        ASSERT_EQ(Send(kEventData, CellMsg(0, 0, 34, "new")), kEventData);
        if (complete) {
            ASSERT_EQ(Send(kEventData, Bs({254})), kEventData);
        }
        (void)Send(kEventAbort);
    };
    sendSheet(false);
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Budget.csv"});
    sendSheet(true);
    EXPECT_EQ(test::ReadFile(dir.file("Budget.csv")), "\"new\",\r\n");
    EXPECT_EQ(test::ReadFile(dir.file("Budget.csv.~1~")), "\"old\",\r\n");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// A CSV sheet of 4 GB without a line end (a sparse file: nothing is written to the disk).
std::string HugeLinelessSheet(const test::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
    return path;
}

TEST_F(PlanTest, AHugeSheetWithoutLineEndsIsRefusedLikeAnyOversizedSheet) {
    (void)HugeLinelessSheet(dir, "Huge.csv");
    ASSERT_EQ(Start(), kEventStart);
    EXPECT_EQ(Send(kEventData, Bs({4}) + "HUGE"), kEventAbort);  // CSV to the Organiser
    EXPECT_EQ(Last(), FakeServiceHost::Discon(kReasonNotAllowed));
}

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif

TEST(PlanUnderAMemoryLimit, AHugeLinelessSheetEndsNothingButTheRequest) {
#ifdef KESTREL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    test::TempDir dir;
    (void)HugeLinelessSheet(dir, "Huge.csv");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As a user's machine with 1.5 GB for the server: reading the whole file would fail to
        // allocate and end the process.
        const rlimit limit{rlim_t{1536} << 20, rlim_t{1536} << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        FakeServiceHost host;
        host.downloadPath = dir.path();
        PlanService plan{host};
        int event = kEventStart;
        plan.Handle(event, "PLAN");
        event = kEventData;
        plan.Handle(event, Bs({4}) + "HUGE");
        ::_exit(event == kEventAbort && host.last() == FakeServiceHost::Discon(kReasonNotAllowed)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace kestrel
