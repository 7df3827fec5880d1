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

// One main window with its server and fakes around it.
struct Harness {
    FakeEventLoop loop;
    RecordingView view;
    FakePort port;
    Texts texts;
    SettingsRecord settings;
    NullTrace trace;
    int saves = 0;
    std::unique_ptr<Server> server;
    std::unique_ptr<frmMain> win;

    explicit Harness(const std::function<void(SettingsRecord&)>& configure = {}) {
        LoadDefaultTexts(texts);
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
        win->setState(kStateOffline);
        win->pbStartStop_Click();
        ASSERT_EQ(win->state(), kStateWaitLink);
    }
};

struct MainWindowTest : ::testing::Test, Harness {};

TEST_F(MainWindowTest, FirstOfflineShowsWelcomeAndStartStopsTheServer) {
    win->setState(kStateOffline);
    EXPECT_EQ(view.line[1], PadToWidth(texts.DisplayStrings[0].line1, 16, ' '));
    win->pbStartStop_Click();
    EXPECT_EQ(win->state(), kStateWaitLink);
    EXPECT_EQ(view.startStopCaption, "Stop");
    EXPECT_FALSE(view.setupEnabled);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(display(), "[Waiting for link][                ]");
    // Stop in state 5: no question.
    win->pbStartStop_Click();
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(view.startStopCaption, "Start");
    EXPECT_TRUE(view.setupEnabled);
    EXPECT_EQ(display(), "[ Server Offline ][  Click Start!  ]");
}

TEST_F(MainWindowTest, StartOnABusyPortWarnsAndStaysOffline) {
    struct Row {
        int32_t number;
        std::string warning;
        std::string line2;
    };
    const Row rows[] = {
        {kErrPortInUse, "Port COM1 is in use by another application!",
         "/dev/fake1 is open in another program"},
        {kErrInvalidPort, "Port COM1 is not accessible!",
         "/dev/fake1 is missing: is the adapter plugged in?"},
        {13, "Port COM1 open error!", "/dev/fake1: Permission denied: join group 'dialout'"},
    };
    for (const auto& row : rows) {
        Harness h;
        h.port.failOpen(row.number,
                        row.number == 13 ? "Permission denied: join group 'dialout'" : "x");
        h.win->setState(kStateOffline);
        h.win->pbStartStop_Click();
        EXPECT_EQ(h.win->state(), kStateOffline);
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
    win->setState(kStateUpload);
    view.answers = {MsgResult::No};
    win->pbStartStop_Click();
    EXPECT_EQ(win->state(), kStateUpload);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], texts.ErrorMessages[4]);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_FALSE(view.setupEnabled);  // its port probe would disturb the running server
    win->pbStartStop_Click();         // Yes this time
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(MainWindowTest, OnExitSettingsDecideWhatAnExitRequestDoes) {
    struct Row {
        bool restore, hide, ask, stop;
        MsgResult answer;
        int state;
        int restores, minimizes;
    };
    const Row rows[] = {
        {true, false, false, true, MsgResult::Yes, kStateOnExit, 1, 0},
        {true, false, false, false, MsgResult::Yes, kStateWaitLink, 1,
         0},  // ignored, only the window reacts
        {true, true, false, true, MsgResult::Yes, kStateOnExit, 0,
         0},  // both set: window left alone
        {false, true, false, true, MsgResult::Yes, kStateOnExit, 0, 1},
        {false, false, true, false, MsgResult::No, kStateWaitLink, 0, 0},  // asked, No
        {false, false, true, false, MsgResult::Yes, kStateOnExit, 0,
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
        h.win->setState(kStateOnExit);
        EXPECT_EQ(h.win->state(), row.state);
        EXPECT_EQ(h.view.restores, row.restores);
        EXPECT_EQ(h.view.minimizes, row.minimizes);
        EXPECT_EQ(h.port.PortOpen(), row.state != kStateOnExit);
        EXPECT_EQ(h.view.questions.size(), row.ask ? 1u : 0u);
    }
}

TEST_F(MainWindowTest, AcceptedShutdownStopsAndClosesHalfASecondLater) {
    startServer();
    const std::string before = display();
    win->setState(kStateShutdownAccepted);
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
    win->setState(kStateShutdownAccepted);
    EXPECT_EQ(win->state(), kStateWaitLink);
    loop.advance(1000);
    EXPECT_EQ(view.closes, 0);
}

TEST_F(MainWindowTest, LinkErrorRunsTheSetterEachTimeOtherStatesOnce) {
    settings.AutoPopup = true;
    startServer();
    win->setState(kStateLinkError);
    win->setState(kStateLinkError);
    EXPECT_EQ(view.fronts, 2);
    win->setState(kStateConnect);
    win->setState(kStateUpload);
    win->setState(kStateUpload);
    EXPECT_EQ(view.fronts, 3);
}

TEST_F(MainWindowTest, CountersGroupAndSwitchToMegabytes) {
    Server& s = *server;
    for (int i = 0; i < 5000; ++i) s.SetStats(2, 200);
    EXPECT_EQ(view.counters[3], "1.00Mb");
    s.SetStats(2, 7);
    EXPECT_EQ(s.counter(Counter::BytesSent), 1000007);
    for (int i = 0; i < 999; ++i) s.SetStats(1, 1);
    EXPECT_EQ(view.counters[1], "999");
    s.SetStats(1, 1);
    EXPECT_EQ(view.counters[1], "1,000");
    for (int i = 0; i < 1000; ++i) s.SetStats(3, 1);
    EXPECT_EQ(view.counters[0], "1,000");
    SetUserNumberFormat({',', '.'});
    s.SetStats(4, 1234);
    EXPECT_EQ(view.counters[2], "1.234");
    s.SetStats(1, 2500000);
    EXPECT_EQ(view.counters[1], "2,50Mb");
    s.SetStats(0, 0);
    for (const auto& c : view.counters) EXPECT_EQ(c, "0");
    s.SetStats(9, 5);  // unknown modes do nothing
    EXPECT_EQ(s.counter(Counter::FilesReceived) + s.counter(Counter::BytesReceived) +
                  s.counter(Counter::FilesSent) + s.counter(Counter::BytesSent),
              0);
}

TEST_F(MainWindowTest, CurrentFileShowsOnlyInFileStates) {
    startServer();
    win->setState(kStateConnect);
    const std::string before = view.line[2];
    server->setCurrentFile("/home/u/Psion Files/Sales.odb");
    EXPECT_EQ(view.line[2], before);
    win->setState(kStateDownld);
    server->setCurrentFile("/home/u/Psion Files/Sales.odb");
    EXPECT_EQ(view.line[2], "   Sales.odb    ");
    EXPECT_EQ(win->CurrentFile(), "/home/u/Psion Files/Sales.odb");
}

TEST_F(MainWindowTest, NoPortThenSetupWithoutAutoStart) {
    win->setState(kStateNoPort);
    EXPECT_FALSE(view.startStopEnabled);
    EXPECT_TRUE(view.setupEnabled);
    win->pbSetup_Click();
    EXPECT_TRUE(view.startStopEnabled);
    EXPECT_EQ(win->state(), kStateNoPort);
    win->pbStartStop_Click();
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_FALSE(port.PortOpen());
    win->pbStartStop_Click();
    EXPECT_EQ(win->state(), kStateWaitLink);
}

TEST_F(MainWindowTest, CloseHandling) {
    startServer();
    win->setState(kStateDownld);
    view.answers = {MsgResult::No};
    EXPECT_FALSE(win->QueryClose(CloseReason::User));
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(win->QueryClose(CloseReason::User));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(saves, 1);

    Harness h;
    h.startServer();
    h.win->setState(kStateDownld);
    EXPECT_TRUE(h.win->QueryClose(CloseReason::SystemShutdown));
    EXPECT_TRUE(h.view.questions.empty());
    EXPECT_EQ(h.saves, 0);
}

TEST_F(MainWindowTest, MinimizedCaptionCarriesTheStateText) {
    startServer();
    view.minimized = true;
    win->onResize();
    EXPECT_EQ(view.caption, "Kestrel - Waiting for link ");
    win->setState(kStateDownld);
    EXPECT_EQ(view.caption, "Kestrel - Downloading file ");
    view.minimized = false;
    win->onResize();
    EXPECT_EQ(view.caption, "Kestrel");
}

TEST_F(MainWindowTest, CommErrorBecomesOfflineOnTheNextTick) {
    startServer();
    win->setState(kStateCommError);
    EXPECT_EQ(win->state(), kStateCommError);
    loop.advance(20);
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(MainWindowTest, FailedByteCountWarnsAndStops) {
    startServer();
    port.failCount(EINVAL, "Invalid argument  COMM Error Flags = 0");
    loop.advance(20);
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_EQ(view.bottom[2], "COM1: /dev/fake1: Invalid argument");
    EXPECT_FALSE(server->waitingForDevice());
}

// The adapter is pulled in the middle of a transfer: the server goes Offline without asking
// whether to stop it (there is nothing left to keep running), says plainly what happened, waits
// for the device and runs on it again once it is back.
TEST_F(MainWindowTest, UnpluggedDeviceGoesOfflineWithoutAQuestionAndIsWaitedFor) {
    test::TempDir dir;
    const std::string device = dir.path() + "/ttyUSB0";
    port.setDevicePath(device);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::FILE* f = std::fopen(device.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        if (round == 0) startServer();
        win->setState(kStateDownld);
        std::remove(device.c_str());
        port.failCount(EIO, "Input/output error  COMM Error Flags = 18");
        loop.advance(20);
        EXPECT_EQ(win->state(), kStateOffline);
        EXPECT_TRUE(view.questions.empty());
        EXPECT_EQ(view.bottom[2], "COM1: the device " + device + " was lost (unplugged?)");
        EXPECT_TRUE(server->waitingForDevice());
        loop.advance(3000);  // still gone
        EXPECT_EQ(win->state(), kStateOffline);
        port.failCount(0, "");  // plugged in again
        f = std::fopen(device.c_str(), "w");
        std::fclose(f);
        loop.advance(1000);
        EXPECT_EQ(win->state(), kStateWaitLink);
        EXPECT_TRUE(port.PortOpen());
        EXPECT_FALSE(server->waitingForDevice());
    }
}

TEST_F(MainWindowTest, CheckPortClassifiesTheAnswer) {
    struct Row {
        Bytes answer;
        int32_t openError;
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
        if (row.openError) p.failOpen(row.openError, "x");
        p.setResponder([&row](const Bytes&) { return row.answer; });
        EXPECT_EQ(checkPort(p, 7, 2, false, [](Port&, int) {}), row.result) << row.answer;
        EXPECT_EQ(p.CommPort(), 7);
        EXPECT_FALSE(p.PortOpen());
        if (!row.openError) {
            ASSERT_EQ(p.writes().size(), 1u);
            EXPECT_EQ(p.writes()[0], "AT\r");
        }
    }
}

TEST_F(MainWindowTest, LinkFramesReachTheDisplay) {
    startServer();
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(20);
    EXPECT_EQ(win->state(), kStateConnect);
    EXPECT_EQ(view.line[2], " Connecting...  ");  // the built-in text, centred
}

TEST_F(MainWindowTest, TooManySendErrorsStayOnTheDisplay) {
    startServer();
    port.feed(BuildFrame(kFrameAck, 0, {}));  // the Organiser answers the link request
    loop.advance(20);
    server->SendFrame(kFrameData, "reply");  // a service's answer that is never acknowledged
    loop.advance(5 * 500);
    EXPECT_EQ(win->state(), kStateLinkError);
    EXPECT_EQ(win->ErrorMsg(), "Too many send errors!");
    EXPECT_EQ(view.line[1], "Too many send er");
    EXPECT_EQ(view.line[2], "Waiting for link");
    EXPECT_TRUE(port.PortOpen());             // the server runs on and seeks the link again
    port.feed(BuildFrame(kFrameAck, 0, {}));  // the link is back
    loop.advance(20);
    EXPECT_EQ(win->state(), kStateWaitLink);
    EXPECT_EQ(display(), "[Waiting for link][                ]");
}

TEST_F(MainWindowTest, ShutdownCutByAStopDoesNotReachTheNextRun) {
    startServer();
    port.feed(BuildFrame(kFrameConnect, 0, {}) + BuildFrame(kFrameData, 1, "SHUTDOWN"));
    loop.advance(20);
    ASSERT_EQ(server->dispatcher().session().CurrentService, "SHUTDOWN");
    win->pbStartStop_Click();  // Stop; the request is cut, which raises the flag
    ASSERT_EQ(win->state(), kStateOffline);
    win->pbStartStop_Click();  // Start again
    port.feed(BuildFrame(kFrameConnect, 0, {}));
    loop.advance(1000);
    EXPECT_EQ(win->state(), kStateConnect);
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
        EXPECT_EQ(h.win->state(), kStateOffline);
        EXPECT_EQ(h.view.questions.size(), 1u);
        h.loop.advance(2000);
        EXPECT_EQ(h.win->state(), kStateOffline);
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
    EXPECT_EQ(win->state(), kStateCommError);
    EXPECT_EQ(view.bottom[2], "Send error " + std::to_string(EINVAL));
    EXPECT_EQ(view.bottom[3], "/dev/fake1: Invalid argument");
    loop.advance(20);
    EXPECT_EQ(win->state(), kStateOffline);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(view.questions.empty());
}

// A stopped server wakes the program for nothing.
TEST_F(MainWindowTest, AStoppedServerRunsNoTimers) {
    startServer();
    loop.advance(1000);
    win->pbStartStop_Click();
    ASSERT_EQ(win->state(), kStateOffline);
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
    EXPECT_EQ(win->state(), kStateConnect);
    const std::size_t before = port.writes().size();
    loop.advance(300);  // the check runs; the line still takes nothing, not yet a failure
    EXPECT_EQ(port.writes().size(), before);
    port.holdOutput(false);
    loop.advance(200);
    ASSERT_GT(port.writes().size(), before);
    EXPECT_EQ(port.writes().back(), BuildFrame(kFrameAck, 0, {}));
    EXPECT_EQ(win->state(), kStateConnect);
}

}  // namespace
}  // namespace kestrel
