#include "lineproxy/faulty_line.h"

#include <gtest/gtest.h>

#include <bit>

#include "link/frames.h"

namespace kestrel::lineproxy {
namespace {

// A stream of n DATA frames with distinct payloads, as one end would write it.
std::vector<Bytes> Frames(int n) {
    std::vector<Bytes> frames;
    for (int i = 0; i < n; ++i) {
        frames.push_back(BuildFrame(0x18, i % 8, "record " + std::to_string(i) + Bytes(20, 'x')));
    }
    return frames;
}

// Feeds the frames from one end, one every 10 ms, and collects what the other end gets.
Bytes Pass(FaultyLine& line, const std::vector<Bytes>& frames, End from = kOrganiserEnd) {
    Bytes out;
    int64_t t = 0;
    for (const Bytes& f : frames) {
        line.feed(from, f, t);
        out += line.take(OtherEnd(from), t);
        t += 10;
    }
    return out + line.take(OtherEnd(from), t + 100000);
}

std::vector<Bytes> Cut(Bytes stream) {
    std::vector<Bytes> frames;
    while (const std::size_t n = CutFrame(stream)) {
        frames.push_back(stream.substr(0, n));
        stream.erase(0, n);
    }
    return frames;
}

TEST(FaultyLine, ACleanLinePassesEverythingBothWays) {
    FaultyLine line(FaultMix{}, 1);
    const std::vector<Bytes> frames = Frames(50);
    Bytes all;
    for (const Bytes& f : frames) all += f;
    EXPECT_EQ(Pass(line, frames, kOrganiserEnd), all);
    EXPECT_EQ(Pass(line, frames, kServerEnd), all);
    EXPECT_EQ(line.stats().frames, 100);
    EXPECT_EQ(line.nextDueMs(), -1);
}

TEST(FaultyLine, TheSameSeedGivesTheSameLineAndAnotherSeedAnother) {
    FaultMix mix;
    mix.flipPerByte = 1e-2;
    mix.dropPerByte = 1e-2;
    mix.duplicatePerFrame = 0.2;
    mix.delayPerFrame = 0.2;
    mix.delayMinMs = 200;
    mix.delayMaxMs = 700;
    const std::vector<Bytes> frames = Frames(300);
    FaultyLine a(mix, 42), b(mix, 42), c(mix, 43);
    const Bytes outA = Pass(a, frames);
    EXPECT_EQ(outA, Pass(b, frames));
    EXPECT_NE(outA, Pass(c, frames));
    EXPECT_GT(a.stats().flips, 0);
    EXPECT_GT(a.stats().drops, 0);
    EXPECT_GT(a.stats().duplicates, 0);
    EXPECT_GT(a.stats().delays, 0);
}

TEST(FaultyLine, ADuplicatedFrameIsTheWholeFrameTwiceBackToBack) {
    FaultMix mix;
    mix.duplicatePerFrame = 0.5;
    FaultyLine line(mix, 7);
    const std::vector<Bytes> frames = Frames(200);
    const std::vector<Bytes> got = Cut(Pass(line, frames));
    std::size_t at = 0;
    int doubled = 0;
    for (const Bytes& f : frames) {
        ASSERT_LT(at, got.size());
        EXPECT_EQ(got[at++], f);
        if (at < got.size() && got[at] == f) {
            ++at;
            ++doubled;
        }
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(doubled, line.stats().duplicates);
    EXPECT_GT(doubled, 60);
    EXPECT_LT(doubled, 140);
}

TEST(FaultyLine, ADelayedFrameHoldsBackWhatFollowsItAndKeepsTheOrder) {
    FaultMix mix;
    mix.delayPerFrame = 1;
    mix.delayMinMs = 200;
    mix.delayMaxMs = 700;
    FaultyLine line(mix, 3);
    const std::vector<Bytes> frames = Frames(100);
    Bytes plain = "between";
    Bytes got;
    std::vector<int64_t> arrival;  // when each frame is complete at the far end
    for (int64_t t = 0, i = 0; t < 3000; ++t) {
        if (t % 5 == 0 && i < 100) {
            line.feed(kOrganiserEnd, frames[i], t);
            if (i == 50) line.feed(kOrganiserEnd, plain, t);
            ++i;
        }
        const Bytes now = line.take(kServerEnd, t);
        if (!now.empty()) {
            got += now;
            while (arrival.size() < Cut(got).size()) arrival.push_back(t);
        }
    }
    Bytes sent;
    for (int i = 0; i < 100; ++i) sent += frames[i] + (i == 50 ? plain : "");
    EXPECT_EQ(got, sent);
    ASSERT_EQ(arrival.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_GE(arrival[i], 5 * i + 200) << "frame " << i;
        EXPECT_LE(arrival[i], std::max<int64_t>(5 * i + 700, i > 0 ? arrival[i - 1] : 0)) << i;
    }
}

TEST(FaultyLine, ByteFaultsFlipOneBitOrLoseTheByteAtTheirRate) {
    const Bytes block(200000, '\x55');
    FaultMix flips;
    flips.flipPerByte = 1e-3;
    FaultyLine f(flips, 11);
    f.feed(kServerEnd, block, 0);
    const Bytes flipped = f.take(kOrganiserEnd, 1000);
    ASSERT_EQ(flipped.size(), block.size());
    int changed = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const auto diff = static_cast<uint8_t>(flipped[i] ^ block[i]);
        if (diff != 0) {
            ++changed;
            EXPECT_EQ(std::popcount(diff), 1) << "byte " << i;
        }
    }
    EXPECT_EQ(changed, f.stats().flips);
    EXPECT_GT(changed, 200 - 5 * 14);  // 200 expected, five standard deviations either way
    EXPECT_LT(changed, 200 + 5 * 14);

    FaultMix drops;
    drops.dropPerByte = 1e-3;
    FaultyLine d(drops, 11);
    d.feed(kServerEnd, block, 0);
    const Bytes kept = d.take(kOrganiserEnd, 1000);
    EXPECT_EQ(block.size() - kept.size(), static_cast<std::size_t>(d.stats().drops));
    EXPECT_EQ(kept, Bytes(kept.size(), '\x55'));
    EXPECT_GT(d.stats().drops, 200 - 5 * 14);
    EXPECT_LT(d.stats().drops, 200 + 5 * 14);
}

TEST(FaultyLine, APulledCablePassesNothingEitherWayUntilItIsBack) {
    FaultMix mix;
    mix.pullPerFrame = 1;  // pulled at the first frame
    mix.pullMinMs = 5000;
    mix.pullMaxMs = 5000;
    FaultyLine line(mix, 5);
    const Bytes a = BuildFrame(0x10, 0, {});
    const Bytes b = BuildFrame(0x00, 0, {});
    line.feed(kOrganiserEnd, a, 0);
    EXPECT_EQ(line.stats().pulls, 1);
    EXPECT_TRUE(line.pulledAt(0));
    EXPECT_TRUE(line.pulledAt(4999));
    EXPECT_FALSE(line.pulledAt(5000));
    line.feed(kServerEnd, b, 100);
    line.feed(kOrganiserEnd, "plain", 4000);
    EXPECT_EQ(line.take(kServerEnd, 4999), "");
    EXPECT_EQ(line.take(kOrganiserEnd, 4999), "");
    EXPECT_EQ(line.stats().lostInPull, static_cast<int64_t>(a.size() + b.size() + 5));
    // Back again: plain bytes pass, and so would frames but for the next pull they start.
    line.feed(kServerEnd, "after", 5000);
    EXPECT_EQ(line.take(kOrganiserEnd, 5000), "after");
}

TEST(FaultyLine, AFrameStillOnItsWayWhenTheCableIsPulledIsLost) {
    FaultMix mix;
    mix.delayPerFrame = 1;
    mix.delayMinMs = 600;
    mix.delayMaxMs = 600;
    mix.pullPerFrame = 0.5;
    mix.pullMinMs = 1000;
    mix.pullMaxMs = 1000;
    const Bytes late = BuildFrame(0x18, 1, "late");
    const Bytes trigger = BuildFrame(0x00, 1, {});
    // The first seed whose cable is pulled at the second frame, not the first.
    for (uint64_t seed = 1; seed < 100; ++seed) {
        FaultyLine line(mix, seed);
        line.feed(kServerEnd, late, 0);  // due at 600
        if (line.stats().pulls != 0) continue;
        line.feed(kOrganiserEnd, trigger, 100);  // pulled from 100 to 1100
        if (line.stats().pulls != 1) continue;
        EXPECT_EQ(line.take(kOrganiserEnd, 700), "");
        EXPECT_EQ(line.take(kServerEnd, 700), "");
        EXPECT_EQ(line.stats().lostInPull, static_cast<int64_t>(late.size() + trigger.size()));
        EXPECT_EQ(line.nextDueMs(), -1);
        return;
    }
    FAIL() << "no seed pulls the cable at the second frame";
}

}  // namespace
}  // namespace kestrel::lineproxy
