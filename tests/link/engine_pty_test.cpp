// The real engine on the termios port, against the simulated Organiser on a pseudo-terminal.
// The simulator runs in its own thread in real time; each test ends as soon as its script does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "link/plp_engine.h"
#include "platform/fake_event_loop.h"
#include "platform/poll_event_loop.h"
#include "serial/my_comm.h"
#include "serial/port_map.h"
#include "simorg/sim_organiser.h"
#include "support/fake_link_host.h"
#include "support/pty_pair.h"

namespace kestrel {
namespace {

using sim::Reply;
using sim::SimOrganiser;

constexpr int kPort = 7;

// Answers "PING" with "PONG" and records every event, as a service would.
class PingService : public RequestSink {
  public:
    explicit PingService(FrameSender*& sender) : sender_(sender) {}
    std::vector<int> events;
    std::function<void()> onData;
    void DispatchRequest(int& event, const Bytes& data) override {
        events.push_back(event);
        if (event == kEventData) {
            if (onData) onData();
            if (data == "PING" && sender_ != nullptr) sender_->SendFrame(kFrameData, "PONG");
        }
    }

  private:
    FrameSender*& sender_;
};

template <typename Loop>
struct PtyRig {
    test::PtyPair pty;
    PortMap map;
    Loop loop;
    FrameSender* sender = nullptr;
    PingService service{sender};
    NullTrace trace;
    std::unique_ptr<myComm> port;
    std::unique_ptr<test::FakeLinkHost> host;
    std::unique_ptr<PlpEngine> engine;
    std::atomic<bool> done{false};

    PtyRig() {
        EXPECT_TRUE(map.setOverride(kPort, pty.slavePath()));
        port = std::make_unique<myComm>(map);
        port->setCommPort(kPort);
        host = std::make_unique<test::FakeLinkHost>(loop, *port);
        engine = std::make_unique<PlpEngine>(*host, service, trace);
        sender = engine.get();
        host->connect([this] { return static_cast<int>(engine->PLP_onComTimer()); },
                      [this] { engine->PLP_onTimeout(); });
    }
    ~PtyRig() {
        if (engine->running()) engine->PLP_stop();
    }
    PortResult start() { return engine->PLP_start(*port, host->plpTimer()); }
};

// Runs the real-time loop until the simulator's script has finished and the engine has taken
// the simulator's last ACK (or a safety limit).
void RunUntilDone(PtyRig<PollEventLoop>& r, std::thread& organiser) {
    auto poll = r.loop.createTimer();
    poll->setHandler([&] {
        if (r.done && r.engine->LinkState() != kLinkWaitAck) r.loop.quit(0);
    });
    poll->arm(2);
    auto limit = r.loop.createTimer();
    limit->setHandler([&] { r.loop.quit(1); });
    limit->arm(8000);
    EXPECT_EQ(r.loop.run(), 0) << "the simulator did not finish in time";
    if (organiser.joinable()) organiser.join();
}

TEST(EnginePty, OrganiserAsksForTheLink) {
    PtyRig<PollEventLoop> r;
    ASSERT_EQ(r.start(), PortResult::Free);
    SimOrganiser org(r.pty.master());
    bool linked = false;
    Reply reply;
    std::thread t([&] {
        linked = org.link();
        if (linked) reply = org.request("PING");
        r.done = true;
    });
    RunUntilDone(r, t);
    EXPECT_TRUE(linked);
    EXPECT_EQ(reply.kind, Reply::Data);
    EXPECT_EQ(reply.payload, "PONG");
    EXPECT_EQ(r.service.events, (std::vector<int>{kEventData, kEventAcked}));
    EXPECT_EQ(r.host->states.at(0), WindowState::Connect);
    EXPECT_EQ(r.engine->LinkState(), kLinkReady);
}

TEST(EnginePty, ServerAsksForTheLink) {
    PtyRig<PollEventLoop> r;
    ASSERT_EQ(r.start(), PortResult::Free);
    SimOrganiser org(r.pty.master());
    bool accepted = false;
    Reply first, second;
    std::thread t([&] {
        accepted = org.acceptLink();
        if (accepted) first = org.request("PING");
        if (accepted) second = org.request("PING");
        r.done = true;
    });
    RunUntilDone(r, t);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(first.payload, "PONG");
    EXPECT_EQ(second.payload, "PONG");
    EXPECT_EQ(org.sendSeq(), 3);
    EXPECT_EQ(r.engine->SendSeq(), 3);
    EXPECT_EQ(r.engine->RecvSeq(), 2);
    EXPECT_TRUE(r.host->states.empty());  // a link by ACK leaves the window state alone
}

TEST(EnginePty, DamagedFrameIsAnsweredWithTheLastAck) {
    PtyRig<PollEventLoop> r;
    ASSERT_EQ(r.start(), PortResult::Free);
    SimOrganiser org(r.pty.master());
    Reply before, after;
    std::size_t mark = 0;
    std::thread t([&] {
        if (org.link()) {
            before = org.request("PING");
            Bytes bad = SimOrganiser::buildFrame(kFrameData, 2, "PING");
            bad[6] = 'X';  // payload byte changed, check value left as it was
            mark = org.log().size();
            org.sendRaw(bad);
            (void)org.receive(300);  // no reply comes; the repeated ACK is logged
            after = org.request("PING");
        }
        r.done = true;
    });
    RunUntilDone(r, t);
    EXPECT_EQ(before.payload, "PONG");
    EXPECT_EQ(after.payload, "PONG");
    ASSERT_GT(org.log().size(), mark);
    const sim::FrameLog& repeated = org.log()[mark];
    EXPECT_TRUE(repeated.fromServer);
    EXPECT_EQ(repeated.type, kFrameAck);
    EXPECT_EQ(repeated.seq, 1);
    // The damaged frame was never dispatched: two requests, two answers acknowledged.
    EXPECT_EQ(r.service.events,
              (std::vector<int>{kEventData, kEventAcked, kEventData, kEventAcked}));
}

TEST(EnginePty, SilentOrganiserGetsFourResendsThenDiscon) {
    // The engine's 500 ms time-outs run on a fake clock, about a hundred times faster than
    // real time; the silent simulator does not care how fast they come.
    PtyRig<FakeEventLoop> r;
    ASSERT_EQ(r.start(), PortResult::Free);
    SimOrganiser org(r.pty.master());
    org.staySilent(5);
    bool sent = false;
    Reply reply;
    std::thread t([&] {
        if (org.link()) {
            sent = org.send("PING");
            reply = org.receive(3000);
        }
        r.done = true;
    });
    while (!r.done && r.loop.nowMs() < 30LL * 60 * 1000) {
        r.loop.advance(20);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(reply.kind, Reply::Discon);
    EXPECT_EQ(reply.payload, "\xC0");
    EXPECT_EQ(org.countFromServer(kFrameData), 5);
    EXPECT_EQ(r.host->errorMsgs, std::vector<std::string>{"Too many send errors!"});
}

TEST(EnginePty, VanishingPortEndsPolling) {
    PtyRig<PollEventLoop> r;
    ASSERT_EQ(r.start(), PortResult::Free);
    SimOrganiser org(r.pty.master());
    bool sent = false;
    std::thread t([&] {
        if (org.link()) sent = org.send("GONE");
    });
    // The cable is pulled while the engine handles the request: once the simulator has its ACK
    // the master end closes, and the next use of the port fails.
    r.service.onData = [&] {
        if (t.joinable()) t.join();
        r.pty.closeMaster();
        r.done = true;
    };
    auto limit = r.loop.createTimer();
    limit->setHandler([&] { r.loop.quit(1); });
    limit->arm(8000);
    // Keep running a little after the failure to see that nothing keeps polling.
    int ticksAtFailure = -1;
    auto watch = r.loop.createTimer();
    watch->setHandler([&] {
        const WindowState st = r.host->state();
        if ((st == WindowState::CommError || st == WindowState::Offline) && ticksAtFailure < 0) {
            ticksAtFailure = r.host->comTicksDelivered;
            limit->arm(200);
            limit->setHandler([&] { r.loop.quit(0); });
        }
    });
    watch->arm(5);
    EXPECT_EQ(r.loop.run(), 0);
    if (t.joinable()) t.join();
    EXPECT_TRUE(sent);
    // Found by the engine's read (13) or by the next tick's byte count (Offline, with the
    // "COMn:" warning): either way the server stops.
    const WindowState st = r.host->state();
    EXPECT_TRUE(st == WindowState::CommError || st == WindowState::Offline) << static_cast<int>(st);
    EXPECT_FALSE(r.host->warnings.empty() && r.host->failures.empty());
    EXPECT_EQ(r.host->comTicksDelivered, ticksAtFailure);  // no busy loop after the failure
    EXPECT_NE(r.port->error().errnum, 0);
}

}  // namespace
}  // namespace kestrel
