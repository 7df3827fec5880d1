#include "services/dispatcher.h"

#include <gtest/gtest.h>

#include "services/exit_service.h"
#include "support/fake_service_host.h"

namespace kestrel {
namespace {

using test::FakeServiceHost;

// A service that records its events and ends the request when told to.
struct RecordingService : Service {
    std::vector<std::pair<int, Bytes>> seen;
    bool endOnData = false;
    void Handle(int& event, const Bytes& data) override {
        seen.emplace_back(event, data);
        if (event == kEventData && endOnData) event = kEventAbort;
    }
};

struct DispatcherTest : ::testing::Test {
    FakeServiceHost host;
    Dispatcher dispatcher{host};
    RecordingService time;
    RecordingService ftran;
    void SetUp() override {
        dispatcher.addService("FTRAN", ftran);
        dispatcher.addService("TIME", time);
    }
    int dispatch(int event, const Bytes& data = {}) {
        dispatcher.DispatchRequest(event, data);
        return event;
    }
};

TEST_F(DispatcherTest, FirstFrameNamesTheServiceInAnyCase) {
    EXPECT_EQ(dispatch(kEventData, "time"), kEventStart);
    ASSERT_EQ(time.seen.size(), 1u);
    EXPECT_EQ(time.seen[0], (std::pair<int, Bytes>{kEventStart, "time"}));
    EXPECT_EQ(dispatcher.session().CurrentService, "TIME");
    ASSERT_EQ(host.traces.size(), 1u);
    EXPECT_EQ(host.traces[0], (std::pair<std::string, std::string>{"PLP", "PLP-->TIME"}));
}

TEST_F(DispatcherTest, LaterEventsGoToTheOwnerAndAreTracedEachTime) {
    dispatch(kEventData, "FTRAN");
    dispatch(kEventAcked);
    dispatch(kEventData, "\x03\x10");
    ASSERT_EQ(ftran.seen.size(), 3u);
    EXPECT_EQ(ftran.seen[1].first, kEventAcked);
    EXPECT_EQ(ftran.seen[2], (std::pair<int, Bytes>{kEventData, "\x03\x10"}));
    EXPECT_EQ(host.traces.size(), 3u);
    EXPECT_TRUE(time.seen.empty());
}

TEST_F(DispatcherTest, UnknownServiceIsRefusedWith190AndTheRequestEnds) {
    for (const char* name : {"FTRAN ", "NOSUCH", ""}) {
        host.frames.clear();
        EXPECT_EQ(dispatch(kEventData, name), kEventAbort) << name;
        EXPECT_EQ(host.frames, (std::vector<FakeServiceHost::Frame>{FakeServiceHost::Discon(190)}))
            << name;
        EXPECT_EQ(dispatcher.session().CurrentService, "");
        EXPECT_EQ(host.currentState, WindowState::WaitLink);
    }
    EXPECT_TRUE(ftran.seen.empty());
}

TEST_F(DispatcherTest, AckOrAbortWithoutARequestDoesNothing) {
    dispatch(kEventAcked);
    dispatch(kEventAbort);
    EXPECT_TRUE(host.traces.empty());
    EXPECT_TRUE(host.frames.empty());
    EXPECT_TRUE(host.states.empty());
}

TEST_F(DispatcherTest, EndOfRequestReturnsToWaitLinkUnlessLinkError) {
    ftran.endOnData = true;
    for (WindowState before : {WindowState::Downld, WindowState::LinkError}) {
        host.currentState = before;
        dispatch(kEventData, "FTRAN");
        dispatch(kEventData, "x");
        EXPECT_EQ(dispatcher.session().CurrentService, "");
        EXPECT_EQ(host.currentState, before == WindowState::LinkError ? WindowState::LinkError
                                                                      : WindowState::WaitLink);
    }
}

TEST_F(DispatcherTest, AbortReachesTheOwnerBeforeTheRequestIsCleared) {
    dispatch(kEventData, "FTRAN");
    dispatch(kEventAbort);
    ASSERT_EQ(ftran.seen.size(), 2u);
    EXPECT_EQ(ftran.seen[1].first, kEventAbort);
    EXPECT_EQ(dispatcher.session().CurrentService, "");
    // The next frame names a service again.
    dispatch(kEventData, "TIME");
    EXPECT_EQ(time.seen.size(), 1u);
}

TEST(ExitService, AnswersEveryEventUntilTheLinkDropsThenRaisesItsFlag) {
    for (auto kind : {ExitService::Kind::Exit, ExitService::Kind::Shutdown}) {
        FakeServiceHost host;
        Dispatcher d(host);
        ExitService exit(host, ExitService::Kind::Exit),
            shutdown(host, ExitService::Kind::Shutdown);
        d.addService("EXIT", exit);
        d.addService("SHUTDOWN", shutdown);
        int ev = kEventData;
        d.DispatchRequest(ev, kind == ExitService::Kind::Exit ? "EXIT" : "SHUTDOWN");
        ev = kEventAcked;
        d.DispatchRequest(ev, {});
        EXPECT_EQ(host.frames, (std::vector<FakeServiceHost::Frame>(2, FakeServiceHost::Data())));
        EXPECT_FALSE(host.exitRequested || host.shutdownRequested);
        ev = kEventAbort;
        d.DispatchRequest(ev, {});
        EXPECT_EQ(host.exitRequested, kind == ExitService::Kind::Exit);
        EXPECT_EQ(host.shutdownRequested, kind == ExitService::Kind::Shutdown);
        EXPECT_EQ(d.session().CurrentService, "");
    }
}

}  // namespace
}  // namespace kestrel
