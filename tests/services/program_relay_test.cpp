// The relay of the user's service programs, behind the real dispatcher, on the fake clock with a
// fake process.
#include "services/program_relay.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fake_event_loop.h"
#include "services/dispatcher.h"
#include "services/program_framing.h"
#include "support/fake_child.h"
#include "support/fake_service_host.h"

namespace kestrel {
namespace {

using test::FakeChild;
using test::FakeServiceHost;
using Frame = FakeServiceHost::Frame;

Frame Data(Bytes p = {}) {
    return FakeServiceHost::Data(std::move(p));
}
Frame Discon(int reason) {
    return FakeServiceHost::Discon(reason);
}

// The server's side of an out-of-band end: DISCON, then the link goes down, which aborts the
// request through the dispatcher as the link engine does.
struct FakeProgramHost final : ProgramHost {
    FakeServiceHost* host = nullptr;
    Dispatcher* dispatcher = nullptr;
    std::vector<int> ended;  // reasons of endRequest
    std::vector<std::string> logs;
    std::vector<std::string> warnings;
    void endRequest(uint8_t reason) override {
        ended.push_back(reason);
        host->SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(reason)));
        int event = kEventAbort;
        dispatcher->DispatchRequest(event, {});
    }
    void programLog(const std::string& text) override { logs.push_back(text); }
    void programWarning(const std::string& line1, const std::string& line2) override {
        warnings.push_back(line1 + " " + line2);
    }
    bool logged(const std::string& part) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

class ProgramRelayTest : public ::testing::Test {
  protected:
    FakeEventLoop loop;
    FakeServiceHost host;
    Dispatcher dispatcher{host};
    test::FakeLauncher launcher;
    FakeProgramHost programHost;
    ProgramRelay relay{loop, launcher, host, programHost};
    ProgramService echo{relay, {"ECHO", {"/opt/echo", "--loud", "two words"}}};
    ProgramService date{relay, {"DATE", {"date-in-words"}}};

    void SetUp() override {
        host.downloadPath = "/home/u/Psion Files";
        programHost.host = &host;
        programHost.dispatcher = &dispatcher;
        dispatcher.addService("ECHO", echo);
        dispatcher.addService("DATE", date);
    }
    // One event as the link engine delivers it; returns the event as the handlers left it.
    int deliver(int event, const Bytes& data = {}) {
        dispatcher.DispatchRequest(event, data);
        return event;
    }
    // The Organiser opens the service and acknowledges the ready frame.
    FakeChild& open(const std::string& name = "ECHO") {
        deliver(kEventData, name);
        EXPECT_EQ(host.last(), Data());
        deliver(kEventAcked);
        EXPECT_NE(launcher.last, nullptr);
        return *launcher.last;
    }
    bool requestOpen() const { return !dispatcher.session().CurrentService.empty(); }
};

TEST_F(ProgramRelayTest, StartsTheProgramWithItsWordsFolderAndSmallEnvironment) {
    ::setenv("KESTREL_RELAY_TEST", "not passed on", 1);
    ::setenv("LANG", "en_GB.UTF-8", 1);
    deliver(kEventData, "echo");  // matched as the dispatcher matches every service name
    ASSERT_EQ(launcher.started.size(), 1u);
    const ChildSpec& spec = launcher.started[0];
    EXPECT_EQ(spec.argv, (std::vector<std::string>{"/opt/echo", "--loud", "two words"}));
    EXPECT_EQ(spec.workDir, "/home/u/Psion Files");
    std::vector<std::string> expected{"KESTREL_SERVICE=ECHO",
                                      "KESTREL_DOWNLOAD_DIR=/home/u/Psion Files"};
    for (const char* name : {"PATH", "HOME", "LANG"}) {
        if (const char* v = std::getenv(name)) expected.push_back(std::string(name) + "=" + v);
    }
    EXPECT_EQ(spec.env, expected);
    EXPECT_EQ(host.frames, (std::vector<Frame>{Data()})) << "the start is answered as ready";
    EXPECT_TRUE(programHost.logged("Service ECHO started: /opt/echo --loud two words (process"));
    ::unsetenv("KESTREL_RELAY_TEST");
}

TEST_F(ProgramRelayTest, RelaysPayloadsAsLinesAndEachReplyLineAsOneFrame) {
    FakeChild& child = open();
    deliver(kEventData, "hello");
    EXPECT_EQ(child.input, "hello\n");
    child.output("HEL");
    EXPECT_EQ(host.frames.size(), 1u) << "half a line is no reply yet";
    child.output("LO\nsecond\n");
    EXPECT_EQ(host.last(), Data("HELLO"));
    EXPECT_EQ(host.frames.size(), 2u) << "the next reply waits for the acknowledgement";
    deliver(kEventAcked);
    EXPECT_EQ(host.last(), Data("second"));
    deliver(kEventAcked);

    // A binary payload goes in the escape form, and a reply in that form comes back as bytes.
    const Bytes binary("\0a\nb\\\xff", 6);
    deliver(kEventData, binary);
    EXPECT_EQ(child.input, "hello\n\\x00a\\x0ab\\\\\xff\n");
    child.output("\\x00a\\x0a");
    child.output("b\\\\\xff\n");
    EXPECT_EQ(host.last(), Data(binary));
    EXPECT_EQ(host.stats[1], 5 + 6);
    EXPECT_EQ(host.stats[2], 5 + 6 + 6);
    EXPECT_TRUE(requestOpen());
}

TEST_F(ProgramRelayTest, TheOrganisersDisconnectEndsTheInputThenTermsAndKills) {
    FakeChild& child = open();
    const std::size_t framesBefore = host.frames.size();
    EXPECT_EQ(deliver(kEventAbort), kEventAbort);
    EXPECT_FALSE(requestOpen());
    EXPECT_TRUE(child.inputClosed);
    loop.advance(1999);
    EXPECT_TRUE(child.signals.empty());
    loop.advance(1);
    EXPECT_EQ(child.signals, (std::vector<int>{SIGTERM}));
    loop.advance(2999);
    EXPECT_EQ(child.signals, (std::vector<int>{SIGTERM}));
    loop.advance(1);
    EXPECT_EQ(child.signals, (std::vector<int>{SIGTERM, SIGKILL}));
    child.output("late reply\n");
    child.killedBy(SIGKILL);
    EXPECT_EQ(launcher.alive, 0);
    EXPECT_EQ(host.frames.size(), framesBefore) << "nothing is sent after the Organiser left";
    EXPECT_TRUE(programHost.logged("Service ECHO ended: signal 9"));
}

TEST_F(ProgramRelayTest, AProgramThatEndsByItselfIsStoppedNoMore) {
    FakeChild& child = open();
    deliver(kEventAbort);
    child.exit(0);  // it read the end of its input and ended
    loop.advance(10000);
    EXPECT_EQ(launcher.alive, 0);
    EXPECT_FALSE(relay.programRunning());
}

TEST_F(ProgramRelayTest, TheProgramsEndSendsItsRepliesFirstThenTheReason) {
    struct Case {
        bool signaled;
        int code;
        int reason;
    };
    for (const Case& c :
         {Case{false, 0, 0}, Case{false, 3, 3}, Case{false, 238, 238}, Case{true, SIGSEGV, 188}}) {
        host.frames.clear();
        FakeChild& child = open("DATE");
        deliver(kEventData, "");
        child.output("Friday\nthe 18th");  // the last line without its line end
        if (c.signaled) {
            child.killedBy(c.code);
        } else {
            child.exit(c.code);
        }
        EXPECT_EQ(host.last(), Data("Friday"));
        EXPECT_TRUE(requestOpen()) << "the end waits until the replies are out";
        deliver(kEventAcked);
        EXPECT_EQ(host.last(), Data("the 18th"));
        EXPECT_EQ(deliver(kEventAcked), kEventAbort);
        EXPECT_EQ(host.last(), Discon(c.reason)) << c.code;
        EXPECT_FALSE(requestOpen());
        EXPECT_EQ(launcher.alive, 0);
    }
}

TEST_F(ProgramRelayTest, AnEndWithNothingOutstandingDisconnectsAtOnce) {
    FakeChild& child = open();
    child.exit(7);
    EXPECT_EQ(programHost.ended, (std::vector<int>{7}));
    EXPECT_EQ(host.last(), Discon(7));
    EXPECT_FALSE(requestOpen());
}

TEST_F(ProgramRelayTest, NoReplyWithinTheTimeOutStopsTheProgramWithAReason) {
    relay.setReplyTimeout(3000);
    FakeChild& child = open();
    deliver(kEventData, "one");
    loop.advance(2000);
    child.output("ONE\n");  // a reply in time
    deliver(kEventAcked);
    loop.advance(5000);
    EXPECT_TRUE(programHost.ended.empty()) << "no payload waits: no time-out runs";
    deliver(kEventData, "two");
    loop.advance(2999);
    EXPECT_TRUE(programHost.ended.empty());
    loop.advance(1);
    EXPECT_EQ(programHost.ended, (std::vector<int>{188}));
    EXPECT_FALSE(requestOpen());
    EXPECT_TRUE(child.inputClosed);
    EXPECT_TRUE(programHost.logged("Service ECHO: no reply within 3 s: stopped"));
    loop.advance(2000);
    EXPECT_EQ(child.signals, (std::vector<int>{SIGTERM}));
}

TEST_F(ProgramRelayTest, RepliesLongerThanAFrameHoldsAreRefusedNeverCut) {
    std::string longest;
    for (std::size_t i = 0; i < kMaxReplyBytes; ++i) longest += "\\x41";
    struct Case {
        std::vector<std::string> chunks;
        std::optional<Frame> reply;
        int reason;
    };
    const std::vector<Case> cases = {
        {{std::string(kMaxReplyBytes, 'a') + "\n"}, Data(std::string(kMaxReplyBytes, 'a')), -1},
        {{longest + "\n"}, Data(std::string(kMaxReplyBytes, 'A')), -1},
        {{std::string(kMaxReplyBytes + 1, 'a') + "\n"}, std::nullopt, 185},
        {{longest + "\\x41\n"}, std::nullopt, 185},
        // No line end yet, but too long already.
        {{std::string(200, 'b'), std::string(56, 'b')}, std::nullopt, 185},
        {{"\\bad \\escape\n"}, std::nullopt, 188},
    };
    for (const Case& c : cases) {
        host.frames.clear();
        programHost.ended.clear();
        FakeChild& child = open();
        deliver(kEventData, "x");
        for (const std::string& chunk : c.chunks) child.output(chunk);
        if (c.reply) {
            EXPECT_EQ(host.last(), *c.reply);
            deliver(kEventAbort);
        } else {
            EXPECT_EQ(programHost.ended, (std::vector<int>{c.reason})) << c.chunks[0].size();
            EXPECT_EQ(host.frames.size(), 2u) << "no part of the reply was sent";
            EXPECT_TRUE(programHost.logged("refused"));
        }
        EXPECT_TRUE(child.inputClosed);
        child.exit(0);
        EXPECT_EQ(launcher.alive, 0);
    }
    EXPECT_TRUE(programHost.logged("longer than a frame holds (255): refused, not cut"));
}

TEST_F(ProgramRelayTest, AProgramThatCannotStartIsAReasonAndOneWarning) {
    struct Case {
        int err;
        int reason;
    };
    for (const Case& c : {Case{ENOENT, 189}, Case{EACCES, 199}, Case{ENOEXEC, 188}}) {
        host.frames.clear();
        programHost.warnings.clear();
        launcher.failNext = ErrnoError(c.err, "posix_spawn", "/opt/echo");
        EXPECT_EQ(deliver(kEventData, "ECHO"), kEventAbort);
        EXPECT_EQ(host.frames, (std::vector<Frame>{Discon(c.reason)}));
        ASSERT_EQ(programHost.warnings.size(), 1u);
        EXPECT_EQ(programHost.warnings[0], "Service ECHO could not be started: " +
                                               ErrnoError(c.err, "", "/opt/echo").description);
        EXPECT_FALSE(requestOpen());
    }
}

TEST_F(ProgramRelayTest, NeverTwoProgramsAtOnce) {
    FakeChild& first = open();
    deliver(kEventAbort);  // the Organiser leaves; the program takes its time to end
    host.frames.clear();
    deliver(kEventData, "DATE");
    EXPECT_EQ(launcher.started.size(), 1u) << "DATE waits for ECHO's program to be gone";
    EXPECT_TRUE(host.frames.empty());
    EXPECT_TRUE(requestOpen());
    first.output("from the old conversation\n");
    EXPECT_TRUE(host.frames.empty());
    loop.advance(2000);
    first.killedBy(SIGTERM);
    ASSERT_EQ(launcher.started.size(), 2u);
    EXPECT_EQ(launcher.started[1].argv[0], "date-in-words");
    EXPECT_EQ(host.frames, (std::vector<Frame>{Data()}));
    EXPECT_EQ(launcher.mostAlive, 1);
    deliver(kEventAcked);
    deliver(kEventData, "when?");
    EXPECT_EQ(launcher.last->input, "when?\n");
}

TEST_F(ProgramRelayTest, AWaitingStartThatFailsEndsItsRequestBetweenEvents) {
    FakeChild& first = open();
    deliver(kEventAbort);
    deliver(kEventData, "DATE");
    launcher.failNext = ErrnoError(ENOENT, "posix_spawn", "date-in-words");
    first.exit(0);
    EXPECT_EQ(programHost.ended, (std::vector<int>{189}));
    EXPECT_EQ(programHost.warnings.size(), 1u);
    EXPECT_FALSE(requestOpen());
}

TEST_F(ProgramRelayTest, InputThatTheProgramDoesNotTakeEndsTheConversation) {
    FakeChild& child = open();
    child.refuseInput = true;
    EXPECT_EQ(deliver(kEventData, "hello"), kEventAbort);
    EXPECT_EQ(host.last(), Discon(188));
    EXPECT_TRUE(programHost.logged("the program takes no more input"));
}

TEST_F(ProgramRelayTest, StandardErrorGoesToTheLogALineAtATimeBounded) {
    FakeChild& child = open();
    child.errorOutput("first li");
    EXPECT_FALSE(programHost.logged("(stderr)"));
    child.errorOutput("ne\n\x1b[2Jclear\n" + std::string(500, 'x') + "\n");
    EXPECT_TRUE(programHost.logged("Service ECHO (stderr): first line"));
    EXPECT_TRUE(programHost.logged("Service ECHO (stderr): \\x1b[2Jclear"));
    EXPECT_TRUE(programHost.logged(std::string(ProgramRelay::kMaxLogLine, 'x') + " [cut]"));
    EXPECT_FALSE(programHost.logged(std::string(ProgramRelay::kMaxLogLine + 1, 'x')));

    programHost.logs.clear();
    for (int i = 0; i < 1000; ++i) child.errorOutput("flood " + std::to_string(i) + "\n");
    const auto errLines =
        std::count_if(programHost.logs.begin(), programHost.logs.end(),
                      [](const std::string& l) { return l.find("(stderr)") != std::string::npos; });
    EXPECT_EQ(errLines, ProgramRelay::kMaxLogLines - 3);
    EXPECT_TRUE(programHost.logged("Service ECHO: more standard error output, not shown"));
    EXPECT_LE(programHost.logs.size(), static_cast<std::size_t>(ProgramRelay::kMaxLogLines));
    EXPECT_TRUE(requestOpen()) << "standard error does not disturb the conversation";
}

TEST_F(ProgramRelayTest, OutputIsPausedWhileRepliesWaitForTheOrganiser) {
    FakeChild& child = open();
    deliver(kEventData, "list");
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line " + std::to_string(i) + "\n";
    child.output(many);
    EXPECT_TRUE(child.paused);
    int received = 1;
    while (host.last() != Data("line 19") && received < 30) {
        deliver(kEventAcked);
        ++received;
    }
    EXPECT_EQ(host.last(), Data("line 19"));
    EXPECT_FALSE(child.paused);
}

}  // namespace
}  // namespace kestrel
