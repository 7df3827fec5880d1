#include "diag/line_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_port.h"
#include "support/port_read.h"

namespace kestrel {
namespace {

struct Recorder final : TraceSink {
    std::vector<std::string> texts;
    void DebugTrace(std::string_view, std::string_view text, const Bytes&) override {
        texts.emplace_back(text);
    }
};

class LineWatchTest : public ::testing::Test {
  protected:
    int64_t now = 1000;
    LineWatch watch{[this] { return now; }};
    std::vector<bool> changes;
    void SetUp() override {
        watch.setListener([this](bool on) { changes.push_back(on); });
    }
    // Bytes every stepMs for durationMs, starting now.
    void noise(int64_t durationMs, int64_t stepMs = 100) {
        for (int64_t t = 0; t <= durationMs; t += stepMs) {
            watch.bytesArrived(7);
            now += stepMs;
        }
        now -= stepMs;
    }
};

TEST_F(LineWatchTest, BytesWithoutFramesForThreeSecondsRaiseTheWarningOnce) {
    noise(2900);
    EXPECT_FALSE(watch.warning());
    now += 100;
    watch.bytesArrived(1);
    EXPECT_TRUE(watch.warning());
    noise(5000);
    EXPECT_EQ(changes, (std::vector<bool>{true}));
}

TEST_F(LineWatchTest, AFrameClearsTheWarningAndStartsTheWatchAgain) {
    noise(3000);
    ASSERT_TRUE(watch.warning());
    watch.frameCut();
    EXPECT_FALSE(watch.warning());
    noise(2900);
    EXPECT_FALSE(watch.warning());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(LineWatchTest, FramesAmongTheBytesKeepItQuiet) {
    for (int i = 0; i < 100; ++i) {
        noise(1000);
        watch.frameCut();
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(LineWatchTest, APauseAsLongAsThePeriodEndsARun) {
    struct Case {
        int64_t pauseMs;
        bool warns;
    };
    for (const Case c : {Case{2999, true}, Case{3000, false}}) {
        watch.reset();
        noise(2000);
        now += c.pauseMs;
        watch.bytesArrived(1);
        now += 1000;
        watch.bytesArrived(1);
        EXPECT_EQ(watch.warning(), c.warns) << "pause " << c.pauseMs;
    }
}

TEST_F(LineWatchTest, EmptyReadsAreNoBytes) {
    watch.bytesArrived(1);
    for (int i = 0; i < 50; ++i) {
        now += 100;
        watch.bytesArrived(0);
    }
    EXPECT_FALSE(watch.warning());
}

TEST_F(LineWatchTest, TheTraceSeesFramesAndForwardsEverything) {
    Recorder inner;
    LineWatchTrace trace(inner, watch);
    noise(3000);
    ASSERT_TRUE(watch.warning());
    trace.DebugTrace("COM,DATA", "send", "x");
    EXPECT_TRUE(watch.warning());
    trace.DebugTrace("COM,DATA", "recv", "x");
    EXPECT_FALSE(watch.warning());
    EXPECT_EQ(inner.texts, (std::vector<std::string>{"send", "recv"}));
}

TEST_F(LineWatchTest, ThePortCountsWhatReadsBringAndClosingClears) {
    test::FakePort fake;
    LineWatchPort port(fake, watch);
    port.setCommPort(3);
    EXPECT_EQ(fake.CommPort(), 3);
    ASSERT_TRUE(port.OpenPort());
    for (int i = 0; i <= 30; ++i) {
        fake.feed("\x55\xAA\x55");
        Bytes got;
        ASSERT_TRUE(test::ReadInto(port, got, 1024));
        EXPECT_EQ(got.size(), 3u);
        now += 100;
    }
    EXPECT_TRUE(watch.warning());
    port.ClosePort();
    EXPECT_FALSE(watch.warning());
    EXPECT_FALSE(fake.PortOpen());
}

}  // namespace
}  // namespace kestrel
