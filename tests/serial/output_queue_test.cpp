// The output queue of both ports: what a descriptor does not take waits, a line that takes
// nothing stalls out, and the queue never grows past its limit.
#include "serial/output_queue.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrel {
namespace {

// A descriptor that takes at most `room` bytes in all, then would block.
struct Sink {
    std::size_t room;
    Bytes taken;
    ssize_t operator()(const char* data, std::size_t size) {
        const std::size_t n = std::min(size, room - taken.size());
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        taken.append(data, n);
        return static_cast<ssize_t>(n);
    }
};

TEST(OutputQueue, WhatTheDescriptorLeavesWaitsInOrder) {
    OutputQueue q;
    Sink sink{5, {}};
    q.append("abc", 0);
    q.append("defg", 0);
    EXPECT_EQ(q.drain(sink, 0, 1000), 0);
    EXPECT_EQ(sink.taken, "abcde");
    EXPECT_EQ(q.size(), 2u);
    sink.room = 100;
    EXPECT_EQ(q.drain(sink, 10, 1000), 0);
    EXPECT_EQ(sink.taken, "abcdefg");
    EXPECT_TRUE(q.empty());
}

TEST(OutputQueue, ALineThatTakesNothingStallsAfterTheLimit) {
    OutputQueue q;
    Sink sink{0, {}};
    q.append("frame", 100);
    EXPECT_EQ(q.drain(sink, 1099, 1000), 0);
    EXPECT_EQ(q.drain(sink, 1100, 1000), ETIMEDOUT);
}

TEST(OutputQueue, APeerThatStopsReadingCannotGrowItPastTheLimit) {
    OutputQueue q;
    Sink sink{0, {}};
    const Bytes frame(520, 'x');
    int err = 0;
    int sent = 0;
    // Frames as fast as they come, with no time passing: only the byte limit can stop them.
    while (err == 0 && sent < 10000) {
        q.append(frame, 0);
        err = q.drain(sink, 0, 1000);
        ++sent;
        ASSERT_LE(q.size(), OutputQueue::kLimitBytes + frame.size());
    }
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_GE(static_cast<std::size_t>(sent) * frame.size(), OutputQueue::kLimitBytes)
        << "the limit must leave room for several of the largest frames";
    // Offered while full: refused, and still a stall.
    q.append(frame, 0);
    EXPECT_LE(q.size(), OutputQueue::kLimitBytes + frame.size());
    EXPECT_EQ(q.drain(sink, 0, 1000), ETIMEDOUT);
    q.clear();
    EXPECT_EQ(q.drain(sink, 0, 1000), 0);
}

}  // namespace
}  // namespace kestrel
