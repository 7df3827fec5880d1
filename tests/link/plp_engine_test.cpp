// The link engine through a fake port and a fake main window on a fake clock.
#include "link/plp_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/frames.h"
#include "platform/fake_event_loop.h"
#include "support/fake_link_host.h"
#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakeLinkHost;
using test::FakePort;

struct F {
    int type;
    int seq;
    Bytes payload;
    bool operator==(const F&) const = default;
};
std::ostream& operator<<(std::ostream& os, const F& f) {
    os << "{type " << f.type << " seq " << f.seq << " payload";
    for (char c : f.payload) os << ' ' << static_cast<int>(static_cast<uint8_t>(c));
    return os << '}';
}
F Ack(int s) {
    return {kFrameAck, s, ""};
}
F Connect(Bytes p = "") {
    return {kFrameConnect, 0, std::move(p)};
}
F Discon(char reason) {
    return {kFrameDiscon, 0, Bytes(1, reason)};
}
F Data(int s, Bytes p) {
    return {kFrameData, s, std::move(p)};
}

struct Event {
    int event;
    Bytes data;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{event " << e.event << " '" << e.data << "'}";
}

class RecordingSink : public RequestSink {
  public:
    std::vector<Event> events;
    std::function<void(int& event, const Bytes& data)> onRequest;
    void DispatchRequest(int& event, const Bytes& data) override {
        events.push_back({event, data});
        if (onRequest) onRequest(event, data);
    }
};

class RecordingTrace : public TraceSink {
  public:
    std::vector<std::string> lines;  // "categories|text"
    void DebugTrace(std::string_view categories, std::string_view text, const Bytes&) override {
        lines.push_back(std::string(categories) + "|" + std::string(text));
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

// A running server: loop, port, window, dispatcher, trace and engine wired as the program does.
struct Rig {
    FakeEventLoop loop;
    FakePort port;
    FakeLinkHost host{loop, port};
    RecordingSink sink;
    RecordingTrace trace;
    PlpEngine engine{host, sink, trace};

    Rig() {
        host.connect([this] { return static_cast<int>(engine.PLP_onComTimer()); },
                     [this] { engine.PLP_onTimeout(); });
    }
    PortResult start() { return engine.PLP_start(port, host.plpTimer()); }
    // The Organiser sends a frame; one ComTimer interval passes.
    void peer(const Bytes& raw) {
        port.feed(raw);
        loop.advance(20);
    }
    void peer(const F& f) { peer(BuildFrame(f.type, f.seq, f.payload)); }
    // Frames written since the last call, decoded.
    std::vector<F> sent() {
        std::vector<F> out;
        for (const Bytes& w : port.takeWrites()) {
            FrameFields ff;
            EXPECT_EQ(ValidateFrame(w, ff), FrameCheck::Ok);
            out.push_back({ff.type, ff.seq, ff.payload});
        }
        return out;
    }
    std::vector<Event> takeEvents() { return std::exchange(sink.events, {}); }
    std::vector<WindowState> takeStates() { return std::exchange(host.states, {}); }
    void clear() {
        (void)sent();
        takeEvents();
        takeStates();
    }
};

enum class Setup { Idle, WaitLink, Linking, Ready, WaitAck };

// Brings a started engine into a link state: ready and wait_ack with RecvSeq 2 and SendSeq 1,
// wait_ack with the service's DATA "R" outstanding.
void Prepare(Rig& r, Setup s) {
    ASSERT_EQ(r.start(), PortResult::Free);
    switch (s) {
        case Setup::WaitLink:
            break;
        case Setup::Linking:
            r.peer(Connect());
            break;
        case Setup::Ready:
            r.peer(Ack(2));
            break;
        case Setup::WaitAck:
            r.peer(Ack(2));
            r.engine.SendFrame(kFrameData, "R");
            break;
        case Setup::Idle:
            r.peer(Ack(2));
            r.engine.SendFrame(kFrameDiscon, "\xBE");  // a service ends the link outside a pass
            break;
    }
    r.clear();
}

struct Row {
    const char* name;
    Setup setup;
    Bytes frame;
    std::vector<F> out;
    std::vector<Event> events;
    std::vector<int> states;  // window state numbers
    int link;
    int recvSeq;
    int sendSeq;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

Bytes W(const F& f) {
    return BuildFrame(f.type, f.seq, f.payload);
}
Bytes Damaged(const F& f) {
    Bytes b = W(f);
    b.back() = static_cast<char>(b.back() ^ 0x40);
    return b;
}

const Event kAbort{kEventAbort, ""};
const Event kAcked{kEventAcked, ""};

class HandleFrameTable : public ::testing::TestWithParam<Row> {};

TEST_P(HandleFrameTable, FrameInState) {
    const Row& row = GetParam();
    Rig r;
    Prepare(r, row.setup);
    r.peer(row.frame);
    EXPECT_EQ(r.sent(), row.out);
    EXPECT_EQ(r.sink.events, row.events);
    std::vector<int> states;
    for (WindowState st : r.host.states) states.push_back(static_cast<int>(st));
    EXPECT_EQ(states, row.states);
    EXPECT_EQ(r.engine.LinkState(), row.link);
    EXPECT_EQ(r.engine.RecvSeq(), row.recvSeq);
    EXPECT_EQ(r.engine.SendSeq(), row.sendSeq);
    EXPECT_TRUE(r.host.comTimer().enabled());
}

// After a frame that leaves the link idle the same tick takes it down (Abort, state 5) and
// seeks it again (CONNECT).
const std::vector<Row> kRows = {
    {"idle_ack", Setup::Idle, W(Ack(0)), {Connect()}, {kAbort}, {5}, kLinkWaitLink, 2, 1},
    {"idle_discon", Setup::Idle, W(Discon(0)), {Connect()}, {kAbort}, {5}, kLinkWaitLink, 2, 1},
    {"idle_connect", Setup::Idle, W(Connect()), {Connect()}, {kAbort}, {5}, kLinkWaitLink, 2, 1},
    {"idle_data", Setup::Idle, W(Data(1, "X")), {Connect("0")}, {}, {}, kLinkWaitLink, 2, 1},
    {"waitlink_ack", Setup::WaitLink, W(Ack(3)), {}, {}, {}, kLinkReady, 3, 1},
    {"waitlink_discon",
     Setup::WaitLink,
     W(Discon(0)),
     {Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     0,
     0},
    {"waitlink_connect",
     Setup::WaitLink,
     W({kFrameConnect, 4, ""}),
     {Ack(4)},
     {},
     {6},
     kLinkLinking,
     4,
     1},
    {"waitlink_data1",
     Setup::WaitLink,
     W(Data(1, "P")),
     {Ack(1)},
     {{kEventData, "P"}},
     {6},
     kLinkReady,
     1,
     0},
    {"waitlink_data1_empty", Setup::WaitLink, W(Data(1, "")), {Ack(1)}, {}, {6}, kLinkReady, 1, 0},
    {"waitlink_data2",
     Setup::WaitLink,
     W(Data(2, "P")),
     {Discon('\xC1'), Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     0,
     0},
    {"linking_ack", Setup::Linking, W(Ack(5)), {}, {}, {}, kLinkLinking, 0, 1},
    {"linking_discon",
     Setup::Linking,
     W(Discon(0)),
     {Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     0,
     1},
    // The Organiser repeats its CONNECT when our ACK was lost: it is answered again.
    {"linking_connect",
     Setup::Linking,
     W({kFrameConnect, 3, ""}),
     {Ack(3)},
     {},
     {6},
     kLinkLinking,
     3,
     1},
    {"linking_data1",
     Setup::Linking,
     W(Data(1, "FILE")),
     {Ack(1)},
     {{kEventData, "FILE"}},
     {6},
     kLinkReady,
     1,
     1},
    {"linking_data2",
     Setup::Linking,
     W(Data(2, "FILE")),
     {Discon('\xC1'), Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     0,
     1},
    {"ready_ack", Setup::Ready, W(Ack(6)), {}, {}, {}, kLinkReady, 2, 1},
    {"ready_discon",
     Setup::Ready,
     W(Discon(0)),
     {Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     2,
     1},
    {"ready_connect",
     Setup::Ready,
     W({kFrameConnect, 5, ""}),
     {Ack(5)},
     {kAbort},
     {6},
     kLinkLinking,
     5,
     1},
    {"ready_data_next",
     Setup::Ready,
     W(Data(3, "Q")),
     {Ack(3)},
     {{kEventData, "Q"}},
     {},
     kLinkReady,
     3,
     1},
    {"ready_data_repeat", Setup::Ready, W(Data(2, "Q")), {}, {}, {}, kLinkReady, 2, 1},
    {"ready_data_two_ahead", Setup::Ready, W(Data(4, "Q")), {Ack(2)}, {}, {}, kLinkReady, 2, 1},
    {"ready_damaged", Setup::Ready, Damaged(Data(3, "Q")), {Ack(2)}, {}, {}, kLinkReady, 2, 1},
    {"waitack_ack", Setup::WaitAck, W(Ack(1)), {}, {kAcked}, {}, kLinkReady, 2, 2},
    {"waitack_ack_wrong", Setup::WaitAck, W(Ack(5)), {Data(1, "R")}, {}, {}, kLinkWaitAck, 2, 1},
    // The ACK of the frame before the outstanding one, repeated: ignored, nothing resent.
    {"waitack_ack_stale", Setup::WaitAck, W(Ack(0)), {}, {}, {}, kLinkWaitAck, 2, 1},
    {"waitack_discon",
     Setup::WaitAck,
     W(Discon(0)),
     {Connect()},
     {kAbort, kAbort},
     {5, 5},
     kLinkWaitLink,
     2,
     1},
    {"waitack_connect", Setup::WaitAck, W(Connect()), {Ack(0)}, {kAbort}, {6}, kLinkLinking, 0, 1},
    {"waitack_data_repeat", Setup::WaitAck, W(Data(2, "Q")), {}, {}, {}, kLinkWaitAck, 2, 1},
    {"waitack_data_other",
     Setup::WaitAck,
     W(Data(3, "Q")),
     {Data(1, "R")},
     {},
     {},
     kLinkWaitAck,
     2,
     1},
    {"waitack_damaged",
     Setup::WaitAck,
     Damaged(Ack(1)),
     {Data(1, "R")},
     {},
     {},
     kLinkWaitAck,
     2,
     1},
    {"waitlink_damaged", Setup::WaitLink, Damaged(Ack(1)), {}, {}, {}, kLinkWaitLink, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, HandleFrameTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineStart, FailedOpenResults) {
    struct Case {
        test::FailNumber number;
        bool dtr;
        PortResult want;
    };
    const Case cases[] = {{kErrInvalidPort, false, PortResult::Missing},
                          {kErrPortInUse, false, PortResult::InUse},
                          {13, false, PortResult::Error},
                          {-1, true, PortResult::Error}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.code ? static_cast<int>(*c.number.code) : c.number.errnum);
        Rig r;
        if (c.dtr) {
            r.port.failDTR(c.number, "Line refused");
        } else {
            r.port.failOpen(c.number, "refused");
        }
        EXPECT_EQ(r.start(), c.want);
        EXPECT_TRUE(c.number.in(r.engine.startError()));
        EXPECT_FALSE(r.engine.running());
        EXPECT_FALSE(r.port.PortOpen());
        EXPECT_FALSE(r.host.comTimer().enabled());
        EXPECT_TRUE(r.trace.has("COM,ERROR|ERROR"));
        r.loop.advance(2000);
        EXPECT_TRUE(r.port.writes().empty());
        EXPECT_EQ(r.port.callsWhileClosed(), 0);
    }
}

TEST(EngineStart, ConnectAtOnceAndEvery500ms) {
    Rig r;
    ASSERT_EQ(r.start(), PortResult::Free);
    EXPECT_TRUE(r.port.DTREnable());
    EXPECT_TRUE(r.host.comTimer().enabled());
    EXPECT_EQ(r.sent(), std::vector<F>{Connect()});
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitLink);
    r.loop.advance(499);
    EXPECT_TRUE(r.sent().empty());
    r.loop.advance(1);
    EXPECT_EQ(r.sent(), std::vector<F>{Connect()});
    r.loop.advance(1000);
    EXPECT_EQ(r.sent(), (std::vector<F>{Connect(), Connect()}));
    // The Organiser's ACK makes the link ready; the window state is not touched.
    r.peer(Ack(5));
    EXPECT_EQ(r.engine.LinkState(), kLinkReady);
    EXPECT_EQ(r.engine.RecvSeq(), 5);
    EXPECT_EQ(r.engine.SendSeq(), 1);
    EXPECT_TRUE(r.host.states.empty());
    r.loop.advance(1000);
    EXPECT_TRUE(r.sent().empty());  // no more CONNECTs
}

TEST(EngineLink, OrganiserConnectsThenAsksForFile) {
    Rig r;
    ASSERT_EQ(r.start(), PortResult::Free);
    r.clear();
    r.peer(Connect());
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(0)});
    EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::Connect});
    EXPECT_EQ(r.engine.LinkState(), kLinkLinking);
    r.loop.advance(2000);  // linking waits for the first DATA without sending anything
    EXPECT_TRUE(r.sent().empty());
    r.peer(Data(1, "FILE"));
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(1)});
    EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "FILE"}}));
}

TEST(EngineLink, SequenceNumbersWrapBothWays) {
    Rig r;
    Prepare(r, Setup::WaitLink);
    r.peer(Ack(6));
    r.peer(Data(7, "a"));
    r.peer(Data(0, "b"));
    EXPECT_EQ(r.sent(), (std::vector<F>{Ack(7), Ack(0)}));
    EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "a"}, {kEventData, "b"}}));
    // The server's own DATA: 1 .. 7, then 0.
    std::vector<int> seqs;
    for (int k = 0; k < 8; ++k) {
        r.engine.SendFrame(kFrameData, "x");
        seqs.push_back(r.sent().at(0).seq);
        r.peer(Ack(seqs.back()));
        EXPECT_EQ(r.engine.LinkState(), kLinkReady);
    }
    EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(r.engine.SendSeq(), 1);
}

TEST(EngineLink, FrameSplitAtEveryByteBoundary) {
    const Bytes frame = W(Data(3, "A\x10\x03Z"));
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rig r;
        Prepare(r, Setup::Ready);
        r.peer(frame.substr(0, cut));
        EXPECT_TRUE(r.sent().empty());
        r.peer(frame.substr(cut));
        EXPECT_EQ(r.sent(), std::vector<F>{Ack(3)});
        EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "A\x10\x03Z"}}));
    }
}

TEST(EngineLink, TwoFramesInOneReadAreHandledInOnePass) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.peer(W(Data(3, "one")) + "noise" + W(Data(4, "two")));
    EXPECT_EQ(r.sent(), (std::vector<F>{Ack(3), Ack(4)}));
    EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "one"}, {kEventData, "two"}}));
    EXPECT_EQ(r.host.comTicksDelivered, 2);  // Prepare's ACK, then one pass for all of it
    EXPECT_EQ(r.port.pendingInput(), 0u);
}

TEST(EngineLink, APassHandlesOneReadAndReturns) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.port.setReadChunk(4);
    const Bytes frames = W(Data(3, "one")) + W(Data(4, "two"));
    r.port.feed(frames);
    const int before = r.host.comTicksDelivered;
    r.loop.advance(20);
    // One tick, one read of four bytes: the rest waits for the next event.
    EXPECT_EQ(r.host.comTicksDelivered, before + 1);
    EXPECT_EQ(r.port.pendingInput(), frames.size() - 4);
    while (r.port.pendingInput() > 0) r.loop.advance(20);
    EXPECT_EQ(r.sent(), (std::vector<F>{Ack(3), Ack(4)}));
    EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "one"}, {kEventData, "two"}}));
}

TEST(EngineLink, RepeatedConnectWhileLinkingAndNoFirstDataSeeksTheLinkAgain) {
    Rig r;
    Prepare(r, Setup::WaitLink);
    r.peer(Connect());
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(0)});
    // The Organiser's ACK went missing: it repeats CONNECT, and is answered again.
    r.loop.advance(480);
    r.peer(Connect());
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(0)});
    EXPECT_EQ(r.engine.LinkState(), kLinkLinking);
    r.clear();
    // Five link-request steps without the first DATA: the link goes down and is sought again.
    r.loop.advance(kLinkingWaitMs - 1);
    EXPECT_TRUE(r.sent().empty());
    r.loop.advance(1);
    EXPECT_EQ(r.sent(), std::vector<F>{Connect()});
    EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAbort});
    EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::WaitLink});
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitLink);
}

TEST(EngineResend, FourResendsThenDisconnect) {
    Rig r;
    Prepare(r, Setup::WaitAck);
    const Bytes original = r.engine.LastFrame();
    // The first resend after 500 ms; each later wait 100 ms longer.
    const int waits[] = {500, 600, 700, 800};
    for (int k = 0; k < 4; ++k) {
        r.loop.advance(waits[k] - 1);
        EXPECT_TRUE(r.sent().empty()) << k;
        r.loop.advance(1);
        EXPECT_EQ(r.port.writes().back(), original);
        EXPECT_EQ(r.sent(), std::vector<F>{Data(1, "R")}) << k;
        EXPECT_EQ(r.engine.ResendCount(), 3 - k);
    }
    EXPECT_TRUE(r.host.errorMsgs.empty());
    r.loop.advance(899);
    EXPECT_TRUE(r.sent().empty());
    r.loop.advance(1);
    EXPECT_EQ(r.sent(), (std::vector<F>{Discon('\xC0'), Connect()}));
    EXPECT_EQ(r.host.errorMsgs, std::vector<std::string>{"Too many send errors!"});
    // The link goes down, but state 14 stays so that the error text stays on the display.
    EXPECT_EQ(r.takeStates(), (std::vector<WindowState>{WindowState::LinkError}));
    EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAbort});
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitLink);
    r.loop.advance(500);
    EXPECT_EQ(r.sent(), std::vector<F>{Connect()});
}

// A busy line holds an ACK back for 0.7 s: after the last resend it still arrives in time.
TEST(EngineResend, AnAckLateAfterTheLastResendStillCounts) {
    Rig r;
    Prepare(r, Setup::WaitAck);
    r.loop.advance(500 + 600 + 700 + 800);  // the fourth resend has just gone
    EXPECT_EQ(r.engine.ResendCount(), 0);
    r.clear();
    r.loop.advance(750);
    r.peer(Ack(1));
    EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAcked});
    EXPECT_EQ(r.engine.LinkState(), kLinkReady);
    EXPECT_TRUE(r.host.errorMsgs.empty());
    EXPECT_TRUE(r.sent().empty());
}

TEST(EngineResend, StaleAcksNeitherResendNorPutTheTimeOutOff) {
    Rig r;
    Prepare(r, Setup::WaitAck);  // DATA 1 "R" outstanding, sent at the end of Prepare
    // The Organiser acknowledges its previous frame again and again (its first ACK was late).
    for (int k = 0; k < 6; ++k) {
        r.port.feed(W(Ack(0)));
        r.loop.advance(80);
    }
    EXPECT_TRUE(r.sent().empty());
    EXPECT_EQ(r.engine.ResendCount(), 4);
    EXPECT_TRUE(r.host.errorMsgs.empty());
    // The 500 ms wait of the outstanding frame kept running: one resend, on time.
    r.loop.advance(500 - 6 * 80 - 1);
    EXPECT_TRUE(r.sent().empty());
    r.loop.advance(1);
    EXPECT_EQ(r.sent(), std::vector<F>{Data(1, "R")});
    r.peer(Ack(1));
    EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAcked});
    EXPECT_EQ(r.engine.LinkState(), kLinkReady);
}

TEST(EngineResend, WrongAcksUseUpResends) {
    Rig r;
    Prepare(r, Setup::WaitAck);
    for (int k = 0; k < 4; ++k) {
        r.peer(Ack(5));
        EXPECT_EQ(r.sent(), std::vector<F>{Data(1, "R")});
        EXPECT_EQ(r.engine.ResendCount(), 3 - k);
    }
    r.peer(Ack(5));
    EXPECT_EQ(r.sent(), (std::vector<F>{Discon('\xC0'), Connect()}));
    EXPECT_EQ(r.host.errorMsgs, std::vector<std::string>{"Too many send errors!"});
}

TEST(EngineTimeout, ThirtySecondsIdleInReadyRepeatsAck) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.peer(Data(3, "Q"));
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(3)});
    r.loop.advance(30000 - 1);  // peer() ends at the tick that armed the time-out
    EXPECT_TRUE(r.sent().empty());
    r.loop.advance(1);
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(3)});
    r.loop.advance(120000);  // re-armed only when bytes arrive again
    EXPECT_TRUE(r.sent().empty());
    r.peer(Ack(3));
    r.loop.advance(30000);
    EXPECT_EQ(r.sent(), std::vector<F>{Ack(3)});
}

TEST(EngineRequests, ExitAndShutdownFlags) {
    struct Case {
        bool exit, shutdown;
        std::vector<WindowState> states;
    };
    const Case cases[] = {{true, false, {WindowState::OnExit}},
                          {false, true, {WindowState::ShutdownAccepted}},
                          {true, true, {WindowState::OnExit}},
                          {false, false, {}}};
    for (const Case& c : cases) {
        Rig r;
        Prepare(r, Setup::Ready);
        if (c.exit) r.engine.setExitRequested();
        if (c.shutdown) r.engine.setShutdownRequested();
        r.peer(Ack(0));
        EXPECT_EQ(r.host.states, c.states);
        EXPECT_FALSE(r.engine.ExitRequested());
        EXPECT_FALSE(r.engine.ShutdownRequested());
    }
}

TEST(EngineRequests, ServiceAnsweringWithDisconDropsAndSeeksLinkInSameTick) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.sink.onRequest = [&](int& event, const Bytes&) {
        if (event == kEventData) r.engine.SendFrame(kFrameDiscon, "\xBE");
    };
    r.peer(W(Data(3, "BAD")) + W(Data(4, "more")));
    EXPECT_EQ(r.sent(), (std::vector<F>{Ack(3), Discon('\xBE'), Connect()}));
    EXPECT_EQ(r.takeEvents(), (std::vector<Event>{{kEventData, "BAD"}, kAbort}));
    EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::WaitLink});
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitLink);
    EXPECT_TRUE(r.engine.RxBuffer().empty());  // the second frame went with the link
}

TEST(EnginePortErrors, WriteFailureWarnsAndSetsCommError) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.port.failWrites(5, "Access is denied.");
    r.engine.SendFrame(kFrameData, "reply");
    ASSERT_EQ(r.host.warnings.size(), 1u);
    EXPECT_EQ(r.host.warnings[0].first, "Send error 5");
    EXPECT_EQ(r.host.warnings[0].second, "Access is denied.");
    EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::CommError});
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitAck);
}

TEST(EnginePortErrors, ReadFailureStopsPolling) {
    struct Case {
        std::function<void(FakePort&)> inject;
        std::string trace;
    };
    const Case cases[] = {
        {[](FakePort& p) { p.failReads(23, "Data error"); },
         "COM,ERROR|ERROR 23 Data error in CommRead (ReadFile)"},
        {[](FakePort& p) { p.failReadsAfter(3, -1, "Port in use"); },
         "COM,ERROR|ERROR-1 Port in use in CommRead (ReadFile)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        Rig r;
        Prepare(r, Setup::Ready);
        c.inject(r.port);
        r.port.setReadChunk(3);
        r.peer(Data(3, "Q"));
        r.loop.advance(20);  // one read a pass: the second one fails
        EXPECT_TRUE(r.trace.has(c.trace));
        EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::CommError});
        EXPECT_FALSE(r.host.comTimer().enabled());
        EXPECT_FALSE(r.host.plpTimer().enabled());
        const int ticks = r.host.comTicksDelivered;
        r.loop.advance(60000);
        EXPECT_EQ(r.host.comTicksDelivered, ticks);  // no busy loop, no more passes
        EXPECT_TRUE(r.sent().empty());
    }
}

TEST(EnginePortErrors, ReadFailureWithoutErrorNumberKeepsPolling) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.port.failReads(0, "");
    r.peer(Data(3, "Q"));
    EXPECT_TRUE(r.host.states.empty());
    EXPECT_TRUE(r.host.comTimer().enabled());
}

TEST(EngineStop, ReleasesThePort) {
    Rig r;
    Prepare(r, Setup::WaitAck);
    r.engine.PLP_stop();
    EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAbort});
    EXPECT_FALSE(r.port.PortOpen());
    EXPECT_FALSE(r.host.plpTimer().enabled());
    EXPECT_TRUE(r.trace.has("COM|close port"));
    EXPECT_TRUE(r.trace.has("COM|PLP_STOPPED"));
    // Whatever still reaches the engine does not touch the released port or the window.
    r.engine.SendFrame(kFrameData, "late");
    r.engine.PLP_onTimeout();
    (void)r.engine.PLP_onComTimer();
    r.loop.advance(5000);
    EXPECT_EQ(r.port.callsWhileClosed(), 0);
    EXPECT_TRUE(r.sent().empty());
    EXPECT_TRUE(r.host.states.empty());
    // A new start works on the same port.
    EXPECT_EQ(r.start(), PortResult::Free);
    EXPECT_EQ(r.sent(), std::vector<F>{Connect()});
}

TEST(EngineOutput, OutputTheLineCannotTakeYetGoesOutWhenItCan) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.port.holdOutput(true);
    r.engine.SendFrame(kFrameData, "reply");  // returns at once: nothing waits for the line
    EXPECT_TRUE(r.sent().empty());
    EXPECT_GT(r.port.OutBufferCount(), 0u);
    EXPECT_EQ(r.engine.LinkState(), kLinkWaitAck);
    r.engine.PLP_flush();  // writable, but the line still takes nothing
    EXPECT_TRUE(r.sent().empty());
    r.port.holdOutput(false);
    r.engine.PLP_flush();
    EXPECT_EQ(r.sent(), std::vector<F>{Data(1, "reply")});
    EXPECT_TRUE(r.host.states.empty());
}

TEST(EngineOutput, ALineThatTakesNothingIsASendError) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.port.holdOutput(true);
    r.engine.SendFrame(kFrameData, "reply");
    r.port.failFlush(ETIMEDOUT, "Connection timed out");
    r.engine.PLP_flush();
    ASSERT_EQ(r.host.warnings.size(), 1u);
    EXPECT_EQ(r.host.warnings[0].first, "Send error " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::CommError});
    // Failed: no resend goes to the port, no time-out runs.
    EXPECT_FALSE(r.host.plpTimer().enabled());
    r.loop.advance(5000);
    EXPECT_TRUE(r.sent().empty());
}

// A write that fails inside a receive pass: the failure is the last word. Nothing the frame
// would still have done (the Connect state, a dispatch) covers state 13, and the rest of the
// pass's bytes are not handled.
TEST(EnginePortErrors, FailedAckInsideAPassStaysTheLastState) {
    const F firsts[] = {Connect(), Data(1, "TIME")};
    for (const F& first : firsts) {
        SCOPED_TRACE(first.type);
        Rig r;
        Prepare(r, Setup::WaitLink);
        r.port.failWrites(5, "Input/output error");
        r.peer(W(first) + W(Data(2, "more")));
        EXPECT_EQ(r.takeStates(), std::vector<WindowState>{WindowState::CommError});
        EXPECT_TRUE(r.takeEvents().empty());
        EXPECT_EQ(r.host.warnings.size(), 1u);
        EXPECT_TRUE(r.host.comTimer().enabled());  // the server's next tick stops it
        r.loop.advance(5000);
        EXPECT_TRUE(r.sent().empty());
        EXPECT_TRUE(r.host.states.empty());
    }
}

TEST(EngineTrace, StateAndFrameTracePoints) {
    Rig r;
    Prepare(r, Setup::Ready);
    r.trace.lines.clear();
    r.peer(Data(3, "Q"));
    const std::vector<std::string> want = {
        "EVENT|Event RECEIVE", "COM,DATA|recv", "COM,DATA|send", "STATE|", "STATE|", "STATE|"};
    EXPECT_EQ(r.trace.lines, want);
    r.trace.lines.clear();
    r.peer(Data(3, "Q"));  // a repeat: no state trace from the frame
    EXPECT_EQ(r.trace.lines,
              (std::vector<std::string>{"EVENT|Event RECEIVE", "COM,DATA|recv", "STATE|"}));
}

TEST(EngineLink, AServiceThatEndsItsRequestBetweenEventsTakesTheLinkDownAndSeeksItAgain) {
    for (const ::kestrel::Setup s : {::kestrel::Setup::Ready, ::kestrel::Setup::WaitAck}) {
        Rig r;
        Prepare(r, s);
        r.engine.PLP_disconnect(Bytes(1, '\x07'));
        EXPECT_EQ(r.sent(), (std::vector<F>{Discon('\x07'), Connect()}));
        EXPECT_EQ(r.takeEvents(), std::vector<Event>{kAbort}) << "the services are told";
        EXPECT_EQ(r.engine.LinkState(), kLinkWaitLink);
        r.loop.advance(500);
        EXPECT_EQ(r.sent(), std::vector<F>{Connect()}) << "and the link is sought every 500 ms";
    }
    Rig stopped;
    stopped.engine.PLP_disconnect(Bytes(1, '\x07'));
    EXPECT_TRUE(stopped.sent().empty()) << "a stopped engine writes nothing";
}

}  // namespace
}  // namespace kestrel
