// The real program, headless, on a pseudo-terminal, with the test as the Organiser.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::KestrelProcess;
using test::kStartMs;
using test::TempDir;

// The text with every digit replaced by 9, to compare date-time replies with their layout.
std::string Shape(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= '0' && c <= '9') c = '9';
    }
    return out;
}

using HeadlessTest = test::KestrelE2eTest;

TEST_F(HeadlessTest, AnswersTheClockServicesRefusesUnknownOnesAndShutsDown) {
    start({}, {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();

    Reply time = org->request("TIME");
    ASSERT_EQ(time.kind, Reply::Data) << diagnostics();
    EXPECT_EQ(Shape(time.payload), "9999-99-99 99:99:99");

    Reply gmt = org->request("gmt");
    ASSERT_EQ(gmt.kind, Reply::Data);
    EXPECT_TRUE(Shape(gmt.payload) == "9999-99-99 99:99:99 *" ||
                Shape(gmt.payload) == "9999-99-99 99:99:99  ")
        << gmt.payload;

    Reply info = org->request("TIMEINFO");
    ASSERT_EQ(info.kind, Reply::Data);
    // Central European time: +0100 in winter, +0200 with the daylight marker in summer.
    const std::string zone = info.payload.substr(19);
    EXPECT_EQ(Shape(info.payload.substr(0, 19)), "9999-99-99 99:99:99");
    EXPECT_TRUE(zone == " +0100  " || zone == " +0200 *") << info.payload;

    Reply unknown = org->request("NOSUCH");
    ASSERT_EQ(unknown.kind, Reply::Discon);
    EXPECT_EQ(unknown.payload, Bytes(1, static_cast<char>(190)));

    ASSERT_TRUE(org->link(kStartMs));
    ASSERT_EQ(org->request("SHUTDOWN").kind, Reply::Data);
    org->disconnect();
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    EXPECT_NE(kestrel->out().find("\nWaiting for link\n"), std::string::npos) << diagnostics();
    // The settings were written back into a fresh default INI file.
    const std::string ini = test::ReadFile(home.path() + "/.config/Kestrel.ini");
    EXPECT_NE(ini.find("[Settings]"), std::string::npos);
}

TEST_F(HeadlessTest, ExitRequestStopsTheServerAndEndsTheProgram) {
    start();
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_EQ(org->request("EXIT").kind, Reply::Data);
    org->disconnect();
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    EXPECT_NE(kestrel->out().find("\nServer was stopped by Organiser!\n"), std::string::npos)
        << diagnostics();
}

TEST_F(HeadlessTest, SignalStopsTheServerAndWritesTheSettings) {
    start({"--trace"});
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    kestrel->signal(SIGTERM);
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    EXPECT_NE(kestrel->err().find("trace: "), std::string::npos) << diagnostics();
    EXPECT_NE(kestrel->err().find("starting PLP"), std::string::npos) << diagnostics();
    // --device is for this run only: the automatic port choice stays in the file.
    const std::string ini = test::ReadFile(home.path() + "/.config/Kestrel.ini");
    EXPECT_NE(ini.find("Port=0\r\n"), std::string::npos) << ini;
}

TEST_F(HeadlessTest, WithOnceALostPortEndsWithStatusTwo) {
    start({"--once"});
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    pty.closeMaster();
    EXPECT_EQ(kestrel->wait(5000), 2) << diagnostics();
    EXPECT_NE(kestrel->err().find(" was lost (unplugged?)"), std::string::npos) << diagnostics();
}

// The adapter is pulled and plugged in again, several times: each time the server goes offline
// without a question, waits, and runs again on the device once it is back.
TEST(Headless, UnpluggedDeviceIsWaitedForAndUsedAgain) {
    TempDir home;
    const std::string link = home.path() + "/ttyKestrel";
    auto plugIn = [&](test::PtyPair& pty) {
        std::filesystem::remove(link);
        std::filesystem::create_symlink(pty.slavePath(), link);
    };
    auto first = std::make_unique<test::PtyPair>();
    plugIn(*first);
    KestrelProcess kestrel({"--headless", "--device", link}, home.path());
    auto diag = [&] { return "\nstdout:\n" + kestrel.out() + "\nstderr:\n" + kestrel.err(); };
    {
        sim::SimOrganiser org(first->master());
        ASSERT_TRUE(org.link(kStartMs)) << diag();
    }
    std::unique_ptr<test::PtyPair> current = std::move(first);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        current->closeMaster();
        std::filesystem::remove(link);
        ASSERT_TRUE(
            kestrel.waitForOutputCount("waiting for " + link + " to come back", round, 5000))
            << diag();
        auto next = std::make_unique<test::PtyPair>();
        plugIn(*next);
        ASSERT_TRUE(kestrel.waitForOutputCount(link + " is back", round, 5000)) << diag();
        sim::SimOrganiser org(next->master());
        ASSERT_TRUE(org.link(kStartMs)) << diag();
        EXPECT_EQ(org.request("TIME").kind, Reply::Data) << diag();
        current = std::move(next);
    }
    EXPECT_TRUE(kestrel.running()) << diag();
    EXPECT_EQ(kestrel.err().find("answered Yes"), std::string::npos) << diag();  // never asked
    // One line for each loss (the warning) and one for each wait; no "Server offline" between.
    EXPECT_EQ(kestrel.out().find("Server offline"), std::string::npos) << diag();
    std::size_t losses = 0;
    for (auto at = kestrel.err().find(" was lost (unplugged?)"); at != std::string::npos;
         at = kestrel.err().find(" was lost (unplugged?)", at + 1))
        ++losses;
    EXPECT_EQ(losses, 3u) << diag();
    kestrel.signal(SIGTERM);
    EXPECT_EQ(kestrel.wait(5000), 0) << diag();
}

TEST_F(HeadlessTest, BytesWithoutFramesWarnOnce) {
    start();
    ASSERT_TRUE(kestrel->waitForOutput("Waiting for link", kStartMs)) << diagnostics();
    // A modem's chatter or a wrong baud rate: bytes keep coming, no frame is ever whole.
    for (int i = 0; i < 45; ++i) {
        pty.write("ATZ\r\nOK\r\n");
        pty.read(100);
    }
    kestrel->signal(SIGTERM);
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    const std::string err = kestrel->err();
    const auto first = err.find("Set PROTOCOL to PSION");
    EXPECT_NE(first, std::string::npos) << diagnostics();
    EXPECT_EQ(err.find("Set PROTOCOL to PSION", first + 1), std::string::npos) << diagnostics();
}

TEST(Headless, MissingDeviceIsAPortFailure) {
    TempDir home;
    // The device as the one argument, as tio and picocom take it, and with -d.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless", home.path() + "/no-such-tty"},
          std::vector<std::string>{"--headless", "-d", home.path() + "/no-such-tty"}}) {
        KestrelProcess kestrel(args, home.path());
        EXPECT_EQ(kestrel.wait(10000), 2);
        EXPECT_NE(kestrel.err().find("Port " + home.path() + "/no-such-tty is not accessible!"),
                  std::string::npos)
            << kestrel.err();
    }
}

// The first line says where Kestrel listens, once the device is open; the number only where it
// stands for the device ([Ports] or its default), never for a --device path.
TEST(Headless, TheListeningLineNamesTheNumberOnlyWhereItStandsForTheDevice) {
    test::PtyPair pty;
    const std::string ini =
        "[Settings]\r\n; the device of COM7 is a pseudo-terminal here\r\n"
        "Port=7\r\nAutoStart=True\r\n\r\n[Ports]\r\nCOM7=" +
        pty.slavePath() + "\r\n";
    const struct {
        bool portsEntry;
        std::vector<std::string> args;
        std::string first;
    } rows[] = {
        {true, {"--headless"}, "listening on " + pty.slavePath() + " (COM7) at 9600 baud\n"},
        {true,
         {"--headless", "--device", pty.slavePath()},
         "listening on " + pty.slavePath() + " (COM7) at 9600 baud\n"},
        {false,
         {"--headless", "--device", pty.slavePath()},
         "listening on " + pty.slavePath() + " at 9600 baud\n"},
    };
    for (const auto& row : rows) {
        TempDir home;  // each run its own output files
        if (row.portsEntry) {
            std::filesystem::create_directories(home.path() + "/.config");
            test::WriteFile(home.path() + "/.config/Kestrel.ini", ini);
        }
        KestrelProcess k(row.args, home.path());
        ASSERT_TRUE(k.waitForOutput("Waiting for link", kStartMs)) << k.out() << k.err();
        EXPECT_EQ(k.out().find(row.first + "Waiting for link\n"), 0u) << k.out();
        k.signal(SIGTERM);
        EXPECT_EQ(k.wait(5000), 0);
    }
}

// A device that cannot be opened: no line says Kestrel listens, and the warning names it once.
TEST(Headless, AFailedOpenNamesTheDeviceOnceAndNeverListens) {
    TempDir home;
    KestrelProcess k({"--headless", "--device", "/dev/null"}, home.path());
    EXPECT_EQ(k.wait(10000), 2);
    EXPECT_EQ(k.out().find("listening"), std::string::npos) << k.out();
    EXPECT_NE(k.err().find("Port /dev/null open error! - It is not a serial device\n"),
              std::string::npos)
        << k.err();
    EXPECT_EQ(k.err().find("COM1"), std::string::npos) << k.err();
}

// Under systemd, standard error and output are the journal: each line carries its level, so
// that "journalctl -p err" finds the errors; a service of Type=notify hears when Kestrel is ready.
// A datagram socket standing in for the service manager, named to the program by NOTIFY_SOCKET.
class NotifySocket {
  public:
    explicit NotifySocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    // The next message told, waiting up to waitMs for it; "" when none came.
    std::string next(int waitMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1) return "";
        char buf[256] = {};
        return ::recv(fd_, buf, sizeof buf - 1, 0) > 0 ? std::string(buf) : "";
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(Headless, InTheJournalEachLineCarriesItsLevel) {
    auto streamId = [](const std::string& path) {
        test::WriteFile(path, "");
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    };
    {
        TempDir home;
        KestrelProcess k({"--headless", "/dev/null"}, home.path(),
                         {{"JOURNAL_STREAM", streamId(home.path() + "/kestrel.err")}});
        EXPECT_EQ(k.wait(10000), 2);
        EXPECT_EQ(k.err(), "<3>Error: Port /dev/null open error! - It is not a serial device\n");
        EXPECT_EQ(k.out().find("<"), std::string::npos) << k.out();  // not the journal
    }
    {
        TempDir home;
        KestrelProcess k({"--bogus"}, home.path(),
                         {{"JOURNAL_STREAM", streamId(home.path() + "/kestrel.err")}});
        EXPECT_EQ(k.wait(10000), 64);
        EXPECT_EQ(k.err().rfind("<3>kestrel: unknown option '--bogus'\n<3>Usage: kestrel", 0), 0u)
            << k.err();
    }
    TempDir home;
    test::PtyPair pty;
    NotifySocket notify(home.path() + "/notify");
    ASSERT_TRUE(notify.bound());
    KestrelProcess k({"--headless", pty.slavePath(), "--trace"}, home.path(),
                     {{"JOURNAL_STREAM", streamId(home.path() + "/kestrel.out")},
                      {"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(k.waitForOutput("Waiting for link", kStartMs)) << k.out() << k.err();
    const std::string ready = notify.next(5000);
    ASSERT_FALSE(ready.empty()) << k.out() << k.err();
    EXPECT_EQ(ready, "READY=1\nSTATUS=" + pty.slavePath() + " open, the server runs");
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(5000), 0);
    EXPECT_EQ(k.out().rfind("<6>listening on " + pty.slavePath() + " at 9600 baud\n<6>Waiting", 0),
              0u)
        << k.out();
    EXPECT_NE(k.out().find("\n<6>Kestrel ended: "), std::string::npos) << k.out();
    EXPECT_EQ(notify.next(0), "STOPPING=1");  // told before it ended
}

// Waiting for a device that is not there yet (--wait), the service is up: ready, and it says
// what it waits for.
TEST(Headless, WaitingAtStartIsReadyAndSaysWhatItWaitsFor) {
    TempDir home;
    NotifySocket notify(home.path() + "/notify");
    ASSERT_TRUE(notify.bound());
    const std::string later = home.path() + "/ttyLater";
    KestrelProcess k({"--headless", "--wait", later}, home.path(),
                     {{"NOTIFY_SOCKET", notify.path()}});
    const std::string ready = notify.next(5000);
    ASSERT_FALSE(ready.empty()) << k.out() << k.err();
    EXPECT_EQ(ready, "READY=1\nSTATUS=waiting for " + later);
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(5000), 0);
}

TEST(Headless, HelpVersionAndBadOptions) {
    TempDir home;
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Row rows[] = {
        {{"--help"}, 0, "Usage: kestrel", ""},
        {{"--version"}, 0, "kestrel " KESTREL_PACKAGE_VERSION " (beta3, build 303)\n", ""},
        {{"--bogus"}, 64, "", "kestrel: unknown option '--bogus'\nUsage: kestrel "},
        {{"--headless", "--port"}, 64, "", "--port needs a number"},
        {{"--headless", "--port", "x"}, 64, "", "--port needs a number"},
        {{"--headless", "--baud=4800"}, 64, "", "--baud needs 9600, 2400 or 1200\nUsage: kestrel "},
        {{"--headless", "ttyUSB0"}, 64, "", "unexpected argument 'ttyUSB0'"},
        {{"--headless", "--port", "/dev/ttyUSB0"}, 64, "", "did you mean --device /dev/ttyUSB0?"},
        {{"-V"}, 0, "kestrel " KESTREL_PACKAGE_VERSION " (beta3, build 303)\n", ""},
    };
    for (const auto& row : rows) {
        KestrelProcess k(row.args, home.path());
        EXPECT_EQ(k.wait(10000), row.status) << row.args[0];
        EXPECT_NE(k.out().find(row.out), std::string::npos) << k.out();
        EXPECT_NE(k.err().find(row.err), std::string::npos) << k.err();
        if (row.status == 64) {
            EXPECT_EQ(k.out(), "");
        }
    }
}

// GNU forms beside "-debug": the device after "=", the baud rate for this run only.
TEST_F(HeadlessTest, OptionsInTheirGnuFormsWithDebugBesideThem) {
    kestrel = std::make_unique<KestrelProcess>(
        std::vector<std::string>{"-debug", "--headless", "--device=" + pty.slavePath(), "--baud",
                                 "2400"},
        home.path());
    org = std::make_unique<sim::SimOrganiser>(pty.master());
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_EQ(org->request("SHUTDOWN").kind, Reply::Data) << diagnostics();
    org->disconnect();
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    const std::string ini = test::ReadFile(home.path() + "/.config/Kestrel.ini");
    EXPECT_NE(ini.find("\r\nBaud=9600\r\n"), std::string::npos);  // 2400 was for this run
}

}  // namespace
}  // namespace kestrel
