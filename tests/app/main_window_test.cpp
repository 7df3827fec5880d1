#include "app/main_window.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/port_probe.h"
#include "link/frames.h"
#include "platform/fake_event_loop.h"
#include "platform/number_format.h"
#include "recording_view.h"
#include "support/fake_port.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::RecordingView;

// Keeps the trace's lines.
struct LinesTrace final : TraceSink {
    std::vector<std::string> lines;
    void DebugTrace(std::string_view, std::string_view text, const Bytes& = {}) override {
        lines.emplace_back(text);
    }
    bool has(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// One main window with its server and fakes around it.
struct Harness {
    FakeEventLoop loop;
    RecordingView view;
    FakePort port;
    Texts texts;
    SettingsRecord settings;
    LinesTrace trace;
    int saves = 0;
    std::unique_ptr<Server> server;
    std::unique_ptr<frmMain> win;

    explicit Harness(const std::function<void(SettingsRecord&)>& configure = {}) {
        LoadDefaultTexts(texts);
        settings.Ports[1] = "/dev/fake1";  // COM1 names the fake's device, as [Ports] would
        if (configure) configure(settings);
        port.setCommPort(1);
        server = std::make_unique<Server>(loop, port, settings, trace);
        MainWindowDeps deps{loop, view, *server, texts, settings, {}, {}};
        deps.saveSettings = [this] { ++saves; };
        win = std::make_unique<frmMain>(std::move(deps));
        win->Load();
        SetUserNumberFormat({'.', ','});
    }
    std::string display() const { return "[" + view.line[1] + "][" + view.line[2] + "]"; }
    void startServer() {
        server->begin(true, false);
        loop.run();
        win->pbStartStop_Click();
        loop.run();
        ASSERT_EQ(win->state(), WindowState::WaitLink);
    }
    // A transfer under way and Stop clicked: the question about it stays open (not answered).
    void stopDuringATransfer() {
        startServer();
        port.feed(BuildFrame(kFrameConnect, 0, {}));
        loop.advance(20);
        server->setState(WindowState::Upload);
        loop.run();
        view.holdQuestions = true;
        win->pbStartStop_Click();
        loop.run();
    }
};

struct MainWindowTest : ::testing::Test, Harness {};

TEST_F(MainWindowTest, FirstOfflineShowsWelcomeAndStartStopsTheServer) {
    server->begin(true, false);
    loop.run();
    EXPECT_EQ(view.line[1], PadToWidth(texts.DisplayStrings[0].line1, 16, ' '));
    win->pbStartStop_Click();
    loop.run();
    EXPECT_EQ(win->state(), WindowState::WaitLink);
    EXPECT_EQ(view.startStopCaption, "Stop");
    EXPECT_FALSE(view.setupEnabled);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(display(), "[Waiting for link][                ]");
    // Stop in state 5: no question.
    win->pbStartStop_Click();
    loop.run();
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(view.startStopCaption, "Start");
    EXPECT_TRUE(view.setupEnabled);
    EXPECT_EQ(display(), "[ Server Offline ][  Click Start!  ]");
}

TEST_F(MainWindowTest, StartOnABusyPortWarnsAndStaysOffline) {
    struct Row {
        test::FailNumber number;
        std::string warning;
        std::string line2;
    };
    const Row rows[] = {
        {kErrPortInUse, "Port COM1 is in use by another application!",
         "/dev/fake1 is open in another program"},
        {kErrInvalidPort, "Port COM1 is not accessible!",
         "/dev/fake1 is missing: is the adapter plugged in?"},
        {13, "Port COM1 open error!", "/dev/fake1: Permission denied: join group 'dialout'"},
        {ENOTTY, "Port COM1 open error!", "/dev/fake1 is not a serial device"},
        // A device given for this run has no number: the first line names it, the second not.
        {kErrInvalidPort, "Port /dev/ttyUSB7 is not accessible!",
         "It is missing: is the adapter plugged in?"},
        {ENOTTY, "Port /dev/null open error!", "It is not a serial device"},
    };
    for (const auto& row : rows) {
        Harness h;
        if (row.warning.find("/dev/") != std::string::npos)
            h.port.setDevicePath(row.warning.substr(5, row.warning.find(' ', 5) - 5));
        h.port.failOpen(row.number,
                        row.number.errnum == 13 ? "Permission denied: join group 'dialout'" : "x");
        h.server->begin(true, false);
        h.loop.run();
        h.win->pbStartStop_Click();
        h.loop.run();
        EXPECT_EQ(h.win->state(), WindowState::Offline);
        EXPECT_TRUE(h.view.warningVisible);
        EXPECT_EQ(h.view.bottom[2], row.warning);
        EXPECT_EQ(h.view.bottom[3], row.line2);
        EXPECT_EQ(h.display(), "[ Server Offline ][  Click Start!  ]");  // Offline, not Welcome
        EXPECT_TRUE(h.view.setupEnabled);
        EXPECT_EQ(h.view.startStopCaption, "Start");
    }
}

TEST_F(MainWindowTest, StoppingATransferAsksAndNoKeepsItRunning) {
    startServer();
    server->setState(WindowState::Upload);
    loop.run();
    view.answers = {MsgResult::No};
    win->pbStartStop_Click();
    loop.run();
    EXPECT_EQ(win->state(), WindowState::Upload);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], texts.ErrorMessages[4]);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_FALSE(view.setupEnabled);  // its port probe would disturb the running server
    win->pbStartStop_Click();         // Yes this time
    loop.run();
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(MainWindowTest, OnExitSettingsDecideWhatAnExitRequestDoes) {
    struct Row {
        bool restore, hide, ask, stop;
        MsgResult answer;
        WindowState state;
        int restores, minimizes;
    };
    const Row rows[] = {
        {true, false, false, true, MsgResult::Yes, WindowState::OnExit, 1, 0},
        {true, false, false, false, MsgResult::Yes, WindowState::WaitLink, 1,
         0},  // ignored, only the window reacts
        {true, true, false, true, MsgResult::Yes, WindowState::OnExit, 0,
         0},  // both set: window left alone
        {false, true, false, true, MsgResult::Yes, WindowState::OnExit, 0, 1},
        {false, false, true, false, MsgResult::No, WindowState::WaitLink, 0, 0},  // asked, No
        {false, false, true, false, MsgResult::Yes, WindowState::OnExit, 0,
         0},  // asked, Yes overrides StopServer
    };
    for (const auto& row : rows) {
        Harness h([&](SettingsRecord& s) {
            s.OnExitRestoreWin = row.restore;
            s.OnExitHideWin = row.hide;
            s.OnExitAskUser = row.ask;
            s.OnExitStopServer = row.stop;
        });
        h.startServer();
        h.view.answers = {row.answer};
        h.server->setState(WindowState::OnExit);
        h.loop.run();
        EXPECT_EQ(h.win->state(), row.state);
        EXPECT_EQ(h.view.restores, row.restores);
        EXPECT_EQ(h.view.minimizes, row.minimizes);
        EXPECT_EQ(h.port.PortOpen(), row.state != WindowState::OnExit);
        EXPECT_EQ(h.view.questions.size(), row.ask ? 1u : 0u);
    }
}

TEST_F(MainWindowTest, AcceptedShutdownStopsAndClosesHalfASecondLater) {
    startServer();
    const std::string before = display();
    server->setState(WindowState::ShutdownAccepted);
    loop.run();
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(display(), before);
    loop.advance(499);
    EXPECT_EQ(view.closes, 0);
    loop.advance(1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(view.questions.empty());
}

TEST_F(MainWindowTest, ShutdownIgnoredWhenNotAllowed) {
    settings.AllowShutdown = false;
    startServer();
    server->setState(WindowState::ShutdownAccepted);
    loop.run();
    EXPECT_EQ(win->state(), WindowState::WaitLink);
    loop.advance(1000);
    EXPECT_EQ(view.closes, 0);
}

TEST_F(MainWindowTest, LinkErrorRunsTheSetterEachTimeOtherStatesOnce) {
    settings.AutoPopup = true;
    startServer();
    server->setState(WindowState::LinkError);
    loop.run();
    server->setState(WindowState::LinkError);
    loop.run();
    EXPECT_EQ(view.fronts, 2);
    server->setState(WindowState::Connect);
    loop.run();
    server->setState(WindowState::Upload);
    loop.run();
    server->setState(WindowState::Upload);
    loop.run();
    EXPECT_EQ(view.fronts, 3);
}

TEST_F(MainWindowTest, CountersGroupAndSwitchToMegabytes) {
    Server& s = *server;
    for (int i = 0; i < 5000; ++i) s.add(Counter::BytesSent, 200);
    loop.run();
    EXPECT_EQ(view.counters[3], "1.00Mb");
    s.add(Counter::BytesSent, 7);
    EXPECT_EQ(s.counter(Counter::BytesSent), 1000007);
    for (int i = 0; i < 999; ++i) s.add(Counter::BytesReceived, 1);
    loop.run();
    EXPECT_EQ(view.counters[1], "999");
    s.add(Counter::BytesReceived, 1);
    loop.run();
    EXPECT_EQ(view.counters[1], "1,000");
    for (int i = 0; i < 1000; ++i) s.add(Counter::FilesReceived, 1);
    loop.run();
    EXPECT_EQ(view.counters[0], "1,000");
    SetUserNumberFormat({',', '.'});
    s.add(Counter::FilesSent, 1234);
    s.add(Counter::BytesReceived, 2499000);
    loop.run();
    EXPECT_EQ(view.counters[2], "1.234");
    EXPECT_EQ(view.counters[1], "2,50Mb");
}

TEST_F(MainWindowTest, CurrentFileShowsOnlyInFileStates) {
    startServer();
    server->setState(WindowState::Connect);
    loop.run();
    const std::string before = view.line[2];
    server->setCurrentFile("/home/u/Psion Files/Sales.odb");
    loop.run();
    EXPECT_EQ(view.line[2], before);
    server->setState(WindowState::Downld);
    loop.run();
    server->setCurrentFile("/home/u/Psion Files/Sales.odb");
    loop.run();
    EXPECT_EQ(view.line[2], "   Sales.odb    ");
    EXPECT_EQ(win->CurrentFile(), "/home/u/Psion Files/Sales.odb");
}

TEST_F(MainWindowTest, NoPortThenSetupWithoutAutoStart) {
    server->setState(WindowState::NoPort);
    loop.run();
    EXPECT_FALSE(view.startStopEnabled);
    EXPECT_TRUE(view.setupEnabled);
    win->pbSetup_Click();
    loop.run();
    EXPECT_TRUE(view.startStopEnabled);
    EXPECT_EQ(win->state(), WindowState::NoPort);
    win->pbStartStop_Click();
    loop.run();
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_FALSE(port.PortOpen());
    win->pbStartStop_Click();
    loop.run();
    EXPECT_EQ(win->state(), WindowState::WaitLink);
}

TEST_F(MainWindowTest, CloseHandling) {
    startServer();
    server->setState(WindowState::Downld);
    loop.run();
    view.holdQuestions = true;
    EXPECT_FALSE(win->QueryClose(CloseReason::User));  // asked; the answer comes later
    loop.run();
    ASSERT_TRUE(view.answerQuestion(false));
    loop.run();
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(view.closes, 0);
    EXPECT_FALSE(win->QueryClose(CloseReason::User));
    loop.run();
    ASSERT_TRUE(view.answerQuestion(true));
    loop.run();
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(win->closed());
    EXPECT_EQ(view.questions.size(), 2u);

    Harness h;
    h.startServer();
    h.server->setState(WindowState::Downld);
    h.loop.run();
    EXPECT_TRUE(h.win->QueryClose(CloseReason::SystemShutdown));
    EXPECT_TRUE(h.view.questions.empty());
    EXPECT_EQ(h.saves, 0);
}

TEST_F(MainWindowTest, MinimizedCaptionCarriesTheStateText) {
    startServer();
    view.minimized = true;
    win->onResize();
    EXPECT_EQ(view.caption, "Kestrel - Waiting for link ");
    server->setState(WindowState::Downld);
    loop.run();
    EXPECT_EQ(view.caption, "Kestrel - Downloading file ");
    view.minimized = false;
    win->onResize();
    EXPECT_EQ(view.caption, "Kestrel");
}

TEST_F(MainWindowTest, CommErrorBecomesOfflineOnTheNextTick) {
    startServer();
    server->setState(WindowState::CommError);
    loop.run();
    EXPECT_EQ(win->state(), WindowState::CommError);
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(MainWindowTest, FailedByteCountWarnsAndStops) {
    startServer();
    port.failCount(EINVAL, "Invalid argument  COMM Error Flags = 0");
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_EQ(view.bottom[2], "COM1: /dev/fake1: Invalid argument");
    EXPECT_FALSE(server->waitingForDevice());
}

// A --device path is opened under a number that does not stand for it: no "COM1" anywhere.
TEST_F(MainWindowTest, ADeviceGivenForTheRunIsNamedWithoutANumber) {
    port.setDevicePath("/dev/pts/9");
    startServer();
    EXPECT_EQ(view.deviceText, "/dev/pts/9");
    port.failCount(EINVAL, "Invalid argument  COMM Error Flags = 0");
    loop.advance(20);
    EXPECT_EQ(view.bottom[2], "/dev/pts/9: Invalid argument");
}

// The adapter is pulled in the middle of a transfer: the server goes Offline without asking
// whether to stop it (there is nothing left to keep running), says plainly what happened, waits
// for the device and runs on it again once it is back.
TEST_F(MainWindowTest, UnpluggedDeviceGoesOfflineWithoutAQuestionAndIsWaitedFor) {
    test::TempDir dir;
    const std::string device = dir.path() + "/ttyUSB0";
    port.setDevicePath(device);
    settings.Ports[1] = device;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::FILE* f = std::fopen(device.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        if (round == 0) startServer();
        server->setState(WindowState::Downld);
        loop.run();
        std::remove(device.c_str());
        port.failCount(EIO, "Input/output error  COMM Error Flags = 18");
        loop.advance(20);
        EXPECT_EQ(win->state(), WindowState::Offline);
        EXPECT_TRUE(view.questions.empty());
        EXPECT_EQ(view.bottom[2], "COM1: the device " + device + " was lost (unplugged?)");
        EXPECT_TRUE(server->waitingForDevice());
        // What goes on is said: the wait, not "Click Start!"; Stop would end it.
        EXPECT_EQ(display(), "[  Device lost   ][ Waiting for it ]");
        EXPECT_EQ(view.bottom[3], "Waiting for it to come back: Stop ends the wait");
        EXPECT_TRUE(view.warningVisible);
        EXPECT_EQ(view.startStopCaption, "Stop");
        EXPECT_FALSE(server->startable());
        loop.advance(3000);  // still gone
        EXPECT_EQ(win->state(), WindowState::Offline);
        port.failCount(0, "");  // plugged in again
        f = std::fopen(device.c_str(), "w");
        std::fclose(f);
        loop.advance(1000);
        loop.run();
        EXPECT_EQ(win->state(), WindowState::WaitLink);
        EXPECT_TRUE(port.PortOpen());
        EXPECT_FALSE(server->waitingForDevice());
        EXPECT_FALSE(view.warningVisible);  // the loss's warning is over
        EXPECT_EQ(display(), "[Waiting for link][                ]");
    }
}

TEST_F(MainWindowTest, StopEndsTheWaitForALostDevice) {
    test::TempDir dir;
    const std::string device = dir.path() + "/ttyUSB0";
    port.setDevicePath(device);
    settings.Ports[1] = device;
    test::WriteFile(device, "");
    startServer();
    std::remove(device.c_str());
    port.failCount(EIO, "Input/output error");
    loop.advance(20);
    loop.run();
    ASSERT_TRUE(server->waitingForDevice());
    win->pbStartStop_Click();
    loop.run();
    EXPECT_FALSE(server->waitingForDevice());
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_EQ(view.startStopCaption, "Start");
    EXPECT_TRUE(view.setupEnabled);
    EXPECT_EQ(display(), "[ Server Offline ][  Click Start!  ]");
    EXPECT_EQ(view.bottom[2], "COM1: the device " + device + " was lost (unplugged?)");
    EXPECT_EQ(view.bottom[3], "");
    test::WriteFile(device, "");  // back, but nobody waits for it any more
    port.failCount(0, "");
    loop.advance(3000);
    EXPECT_EQ(win->state(), WindowState::Offline);
    win->pbStartStop_Click();  // and Start starts again
    loop.run();
    EXPECT_EQ(win->state(), WindowState::WaitLink);
}

// Every way a network bridge can go away is a lost device: a connection that times out (the
// TCP user timeout, or a peer that stopped reading: "Send error 110"), a network that went,
// as a refused or reset one. A serial line that stalls is no lost device.
TEST(LostBridge, EveryWayABridgeGoesAwayIsWaitedFor) {
    struct Row {
        const char* name;
        const char* device;
        bool write;  // the failure comes from the write queue, else from the byte count
        int32_t number;
        bool waited;
    };
    const Row rows[] = {
        {"peer stopped reading", "tcp://bridge.local:2000", true, ETIMEDOUT, true},
        {"user timeout on a read", "rfc2217://bridge.local:2217", false, ETIMEDOUT, true},
        {"host down", "tcp://bridge.local:2000", false, EHOSTDOWN, true},
        {"network down", "tcp://bridge.local:2000", true, ENETDOWN, true},
        {"reset", "tcp://bridge.local:2000", false, ECONNRESET, true},
        {"serial line stuck", "/dev/ttyUSB0", true, ETIMEDOUT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.port.setDevicePath(row.device);
        h.startServer();
        if (row.write) {
            h.port.failFlush(row.number, "bridge.local:2000: gone");
            h.port.holdOutput(true);
            h.server->SendFrame(kFrameData, "x");
            h.port.holdOutput(false);
            h.loop.advance(200);  // the stall check of the queue
        } else {
            h.port.failCount(row.number, "bridge.local:2000: gone", "CommRead (ReadFile)");
        }
        h.loop.advance(100);
        EXPECT_EQ(h.win->state(), WindowState::Offline);
        EXPECT_EQ(h.server->deviceLost(), row.waited);
        EXPECT_EQ(h.server->waitingForDevice(), row.waited);
        EXPECT_TRUE(h.view.questions.empty());
    }
}

// A bridge that never answered since the server was started: a start that failed, told in
// words, and waited for only when asked to.
TEST(LostBridge, ABridgeNeverReachedIsAFailedStartUnlessWaitedFor) {
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait);
        Harness h;
        h.port.setDevicePath("tcp://127.0.0.1:1");
        h.settings.Ports[1] = "tcp://127.0.0.1:1";  // COM1 stands for the bridge
        h.server->setWaitAtStart(wait);
        h.startServer();
        h.port.failCount(ECONNREFUSED, "nothing listens at 127.0.0.1:1", "CommOpen (connect)");
        h.loop.advance(100);
        EXPECT_EQ(h.win->state(), WindowState::Offline);
        EXPECT_EQ(h.view.bottom[2], "Port COM1 is not accessible!");
        EXPECT_EQ(h.view.bottom[3],
                  wait ? "nothing listens at 127.0.0.1:1. Waiting for it to come back: Stop ends "
                         "the wait"
                       : "nothing listens at 127.0.0.1:1");
        EXPECT_EQ(h.server->waitingForDevice(), wait);
    }
}

// A serial device missing at start: waited for with the wait option, then taken once there.
TEST(LostBridge, AMissingDeviceIsWaitedForWhenAsked) {
    test::TempDir dir;
    Harness h;
    const std::string device = dir.path() + "/ttyUSB0";
    h.port.setDevicePath(device);
    h.server->setWaitAtStart(true);
    h.port.failOpen(kErrInvalidPort, "Invalid port number");
    h.server->begin(true, true);
    h.loop.run();
    EXPECT_EQ(h.win->state(), WindowState::Offline);
    EXPECT_TRUE(h.server->waitingForDevice());
    h.loop.advance(3000);
    EXPECT_EQ(h.win->state(), WindowState::Offline);
    h.port.failOpen(0, "");
    test::WriteFile(device, "");
    h.loop.advance(1000);
    EXPECT_EQ(h.win->state(), WindowState::WaitLink);
}

TEST_F(MainWindowTest, CheckPortClassifiesTheAnswer) {
    struct Row {
        Bytes answer;
        test::FailNumber openError;
        PortResult result;
    };
    const Row rows[] = {
        {"", 0, PortResult::Free},
        {"AT\r\r\nOK\r\n", 0, PortResult::Modem},
        {"\r\nOK\r\n", 0, PortResult::Modem},
        {"garbage", 0, PortResult::Device},
        {"", kErrInvalidPort, PortResult::Missing},
        {"", kErrPortInUse, PortResult::InUse},
        {"", 13, PortResult::Error},
    };
    for (const auto& row : rows) {
        FakePort p;
        if (!row.openError.none()) p.failOpen(row.openError, "x");
        p.setResponder([&row](const Bytes&) { return row.answer; });
        EXPECT_EQ(checkPort(p, 7, 2, false, [](Port&, int) {}), row.result) << row.answer;
        EXPECT_EQ(p.CommPort(), 7);
        EXPECT_FALSE(p.PortOpen());
        if (row.openError.none()) {
            ASSERT_EQ(p.writes().size(), 1u);
            EXPECT_EQ(p.writes()[0], "AT\r");
        }
    }
}

TEST_F(MainWindowTest, LinkFramesReachTheDisplay) {
    startServer();
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::Connect);
    EXPECT_EQ(view.line[2], " Connecting...  ");  // the built-in text, centred
}

TEST_F(MainWindowTest, TooManySendErrorsStayOnTheDisplay) {
    startServer();
    port.feed(BuildFrame(kFrameAck, 0, {}));  // the Organiser answers the link request
    loop.advance(20);
    server->SendFrame(kFrameData, "reply");     // a service's answer that is never acknowledged
    loop.advance(500 + 600 + 700 + 800 + 900);  // the first wait and the four backed-off ones
    EXPECT_EQ(win->state(), WindowState::LinkError);
    EXPECT_EQ(win->ErrorMsg(), "Too many send errors!");
    EXPECT_EQ(view.line[1], "Too many send er");
    EXPECT_EQ(view.line[2], "Waiting for link");
    EXPECT_TRUE(port.PortOpen());             // the server runs on and seeks the link again
    port.feed(BuildFrame(kFrameAck, 0, {}));  // the link is back
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::WaitLink);
    EXPECT_EQ(display(), "[Waiting for link][                ]");
}

TEST_F(MainWindowTest, ShutdownCutByAStopDoesNotReachTheNextRun) {
    startServer();
    port.feed(BuildFrame(kFrameConnect, 0, {}) + BuildFrame(kFrameData, 1, "SHUTDOWN"));
    loop.advance(20);
    ASSERT_EQ(server->dispatcher().session().CurrentService, "SHUTDOWN");
    win->pbStartStop_Click();  // Stop; the request is cut, which raises the flag
    loop.run();
    ASSERT_EQ(win->state(), WindowState::Offline);
    win->pbStartStop_Click();  // Start again
    loop.run();
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(1000);
    EXPECT_EQ(win->state(), WindowState::Connect);
    EXPECT_EQ(view.closes, 0);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Stop while the reply to EXIT or SHUTDOWN is still on its way to the line: answering Yes to the
// question stops the server, and that is all. The request cut by the stop neither ends the
// program nor shows "Server was stopped by Organiser!".
TEST_F(MainWindowTest, StopWhileTheReplyToExitOrShutdownIsBeingWritten) {
    for (const char* service : {"EXIT", "SHUTDOWN"}) {
        SCOPED_TRACE(service);
        Harness h;
        h.startServer();
        h.port.feed(BuildFrame(kFrameConnect, 0, {}));
        h.loop.advance(20);
        h.port.holdOutput(true);  // a slow line: the reply stays queued
        h.port.feed(BuildFrame(kFrameData, 1, service));
        h.loop.advance(20);
        ASSERT_EQ(h.server->dispatcher().session().CurrentService, service);
        ASSERT_GT(h.port.OutBufferCount(), 0u);
        h.view.answers = {MsgResult::Yes};
        h.win->pbStartStop_Click();
        h.loop.run();
        EXPECT_EQ(h.win->state(), WindowState::Offline);
        EXPECT_EQ(h.view.questions.size(), 1u);
        h.loop.advance(2000);
        EXPECT_EQ(h.win->state(), WindowState::Offline);
        EXPECT_EQ(h.view.closes, 0);
        EXPECT_EQ(h.display(), "[ Server Offline ][  Click Start!  ]");
    }
}

// A write that fails while a frame is handled shows "Send error", stays state 13 (nothing the
// frame would still do covers it) and goes Offline on the next tick.
TEST_F(MainWindowTest, FailedWriteInsideAReceivePassGoesOfflineOnTheNextTick) {
    startServer();
    port.failWrites(EINVAL, "Invalid argument");
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::CommError);
    EXPECT_EQ(view.bottom[2], "Send error " + std::to_string(EINVAL));
    EXPECT_EQ(view.bottom[3], "/dev/fake1: Invalid argument");
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::Offline);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(view.questions.empty());
}

// A stopped server wakes the program for nothing.
TEST_F(MainWindowTest, AStoppedServerRunsNoTimers) {
    startServer();
    loop.advance(1000);
    win->pbStartStop_Click();
    loop.run();
    ASSERT_EQ(win->state(), WindowState::Offline);
    const uint64_t before = loop.timerFirings();
    loop.advance(10000);
    EXPECT_EQ(loop.timerFirings(), before);
}

// Output the line takes only slowly goes out as it can, and the server runs on meanwhile.
TEST_F(MainWindowTest, QueuedOutputGoesOutWhenTheLineTakesIt) {
    startServer();
    port.holdOutput(true);
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(20);
    EXPECT_EQ(win->state(), WindowState::Connect);
    const std::size_t before = port.writes().size();
    loop.advance(300);  // the check runs; the line still takes nothing, not yet a failure
    EXPECT_EQ(port.writes().size(), before);
    port.holdOutput(false);
    loop.advance(200);
    ASSERT_GT(port.writes().size(), before);
    EXPECT_EQ(port.writes().back(), BuildFrame(kFrameAck, 0, {}));
    EXPECT_EQ(win->state(), WindowState::Connect);
}

// The Organiser's EXIT arrives while the Stop question is still open: EXIT is carried out, and
// the late Yes to the question asked about the transfer is dropped (the trace says so) instead of
// turning the Organiser's stop into "Server Offline".
TEST_F(MainWindowTest, ExitWhileTheStopQuestionIsOpenKeepsExitsResult) {
    stopDuringATransfer();
    ASSERT_EQ(server->openQuestion(), Question::UserInterrupt);
    port.feed(BuildFrame(kFrameData, 1, "EXIT"));
    loop.advance(20);
    port.feed(BuildFrame(kFrameDiscon, 0, Bytes(1, '\0')));  // the request ends with the link
    loop.advance(20);
    ASSERT_EQ(win->state(), WindowState::OnExit);
    ASSERT_TRUE(view.answerQuestion(true));
    loop.run();
    EXPECT_EQ(win->state(), WindowState::OnExit);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(display(), "[Server was stopp][  Click Start!  ]");
    EXPECT_TRUE(trace.has("answer Yes to UserInterrupt dropped: asked in state 8, now state 3"));
    EXPECT_EQ(view.replaced, 0);
}

// With OnExitAskUser the EXIT's question takes the place of an open one: one question at a time,
// and the answer to the first one, should it still come, is dropped.
TEST_F(MainWindowTest, TheExitQuestionReplacesAnOpenOneAndNeverStacks) {
    settings.OnExitAskUser = true;
    stopDuringATransfer();
    server->setState(WindowState::OnExit);  // the engine's EXIT result
    loop.run();
    EXPECT_EQ(view.replaced, 1);
    ASSERT_EQ(server->openQuestion(), Question::OnExit);
    server->answer(Question::UserInterrupt, true);  // too late: not the open question
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(trace.has("answer Yes to UserInterrupt dropped: no such question is open"));
    ASSERT_TRUE(view.answerQuestion(true));
    loop.run();
    EXPECT_EQ(win->state(), WindowState::OnExit);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(view.questions.back(), texts.OnExitAskText);
}

// The presenter hears of everything after the server's handling of the event: nothing of the
// window runs inside a receive pass.
TEST_F(MainWindowTest, ThePresenterHearsOfEventsOnlyAfterTheHandler) {
    startServer();
    const std::string before = display();
    server->setState(WindowState::Connect);
    EXPECT_EQ(display(), before);  // not yet: the change is posted
    loop.run();
    EXPECT_EQ(view.line[2], " Connecting...  ");
}

}  // namespace
}  // namespace kestrel
