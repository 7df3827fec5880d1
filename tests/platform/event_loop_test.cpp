#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_event_loop.h"
#include "platform/poll_event_loop.h"

namespace kestrel {
namespace {

TEST(FakeEventLoop, TimerFiresEveryIntervalFromWhenItWasEnabled) {
    FakeEventLoop loop;
    auto t = loop.createTimer();
    std::vector<int64_t> fired;
    t->setHandler([&] { fired.push_back(loop.nowMs()); });
    loop.advance(100);
    t->arm(500);
    loop.advance(1600);
    EXPECT_EQ(fired, (std::vector<int64_t>{600, 1100, 1600}));
}

TEST(FakeEventLoop, ReArmingRestartsTheFullInterval) {
    FakeEventLoop loop;
    auto t = loop.createTimer();
    int count = 0;
    t->setHandler([&] { ++count; });
    t->arm(500);
    loop.advance(400);
    t->arm(500);  // like a resend that re-arms the time-out
    loop.advance(400);
    EXPECT_EQ(count, 0);
    loop.advance(100);
    EXPECT_EQ(count, 1);
}

TEST(FakeEventLoop, EnablingARunningTimerDoesNotRestartIt) {
    FakeEventLoop loop;
    auto t = loop.createTimer();
    int count = 0;
    t->setHandler([&] { ++count; });
    t->arm(100);
    loop.advance(60);
    t->setEnabled(true);
    loop.advance(40);
    EXPECT_EQ(count, 1);
}

TEST(FakeEventLoop, DisabledOrDestroyedTimersNeverFire) {
    FakeEventLoop loop;
    auto a = loop.createTimer();
    auto b = loop.createTimer();
    int count = 0;
    a->setHandler([&] { ++count; });
    b->setHandler([&] { ++count; });
    a->arm(10);
    b->arm(10);
    a->setEnabled(false);
    b.reset();
    loop.advance(100);
    EXPECT_EQ(count, 0);
}

TEST(FakeEventLoop, AWriteWatchRunsOnlyWhileTheDescriptorTakesBytes) {
    FakeEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    int runs = 0;
    std::unique_ptr<FdWatch> watch;
    watch = loop.watchWritable(fds[1], [&] {
        ++runs;
        watch->setEnabled(false);  // a handler with nothing more to write stops watching
    });
    loop.advance(1);
    EXPECT_EQ(runs, 1);

    // Fill the pipe: a full descriptor does not wake its write watch.
    const std::string chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    watch->setEnabled(true);
    loop.advance(5);
    EXPECT_EQ(runs, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(FakeEventLoop, HandlerDisablingALaterDueTimerStopsIt) {
    FakeEventLoop loop;
    auto a = loop.createTimer();
    auto b = loop.createTimer();
    int bFired = 0;
    a->setHandler([&] { b->setEnabled(false); });
    b->setHandler([&] { ++bFired; });
    a->arm(10);
    b->arm(10);
    loop.advance(10);
    EXPECT_EQ(bFired, 0);
}

// A posted function runs after the handler that posted it has returned, in the order posted,
// also when posted from another posted function; one posted outside any handler waits for the
// loop.
TEST(FakeEventLoop, PostedFunctionsRunAfterTheHandlerInOrder) {
    FakeEventLoop loop;
    std::vector<std::string> seen;
    auto t = loop.createTimer();
    t->setHandler([&] {
        t->setEnabled(false);
        loop.post([&] {
            seen.push_back("a");
            loop.post([&] { seen.push_back("c"); });
        });
        loop.post([&] { seen.push_back("b"); });
        seen.push_back("handler");
    });
    loop.post([&] { seen.push_back("outside"); });
    EXPECT_TRUE(seen.empty());
    t->arm(10);
    loop.advance(10);
    EXPECT_EQ(seen, (std::vector<std::string>{"outside", "handler", "a", "b", "c"}));
}

TEST(PollEventLoop, PostedFunctionsRunBeforeTheLoopWaits) {
    PollEventLoop loop;
    std::vector<int> seen;
    auto guard = loop.createTimer();  // fails the test instead of hanging it
    guard->setHandler([&] { loop.quit(-1); });
    guard->arm(5000);
    auto t = loop.createTimer();
    t->setHandler([&] {
        t->setEnabled(false);
        loop.post([&] {
            seen.push_back(2);
            loop.quit(3);
        });
        seen.push_back(1);
    });
    t->arm(1);
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(PollEventLoop, ReadableDescriptorWakesTheLoopAtOnce) {
    PollEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char c = 'x';
    ASSERT_EQ(write(fds[1], &c, 1), 1);
    bool read = false;
    auto w = loop.watchReadable(fds[0], [&] {
        char r;
        EXPECT_EQ(::read(fds[0], &r, 1), 1);
        read = true;
        loop.quit(7);
    });
    auto guard = loop.createTimer();  // fails the test instead of hanging it
    guard->setHandler([&] { loop.quit(-1); });
    guard->arm(5000);
    EXPECT_EQ(loop.run(), 7);
    EXPECT_TRUE(read);
    close(fds[0]);
    close(fds[1]);
}

TEST(PollEventLoop, WatchOnAClosedDescriptorDoesNotSpin) {
    PollEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    int calls = 0;
    auto w = loop.watchReadable(fds[0], [&] { ++calls; });
    auto t = loop.createTimer();
    t->setHandler([&] { loop.quit(0); });
    t->arm(30);
    loop.run();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(w->enabled());
}

}  // namespace
}  // namespace kestrel
