#pragma once
// The faults of a FaultMix applied to the two directions of a serial line, on a clock the caller
// gives (milliseconds, monotonic), without any I/O, so that it runs the same under a test's
// fake clock as in the proxy.
//
// What an end writes is cut into frames and plain bytes (FrameSplitter). Per frame, in this
// order: the cable may be pulled from now on; the frame may be sent twice; it may be held back,
// and everything written after it in that direction waits behind it (order is kept). Then every
// byte of every copy may be dropped or have one bit inverted. Bytes written while the cable is
// pulled, or due to arrive while it is, are lost in both directions.
//
// Each direction draws from its own seeded random sequence, and the cable from a third, so the
// same seed and the same bytes fed in the same order give the same output.
#include <cstdint>
#include <deque>
#include <vector>

#include "common/bytes.h"
#include "fault_mix.h"
#include "frame_splitter.h"
#include "seeded_random.h"

namespace kestrel::lineproxy {

enum End : int { kOrganiserEnd = 0, kServerEnd = 1 };
inline End OtherEnd(End e) {
    return e == kOrganiserEnd ? kServerEnd : kOrganiserEnd;
}

struct LineStats {
    int64_t bytesIn = 0;  // bytes written by both ends
    int64_t frames = 0;   // whole frames among them
    int64_t flips = 0;
    int64_t drops = 0;
    int64_t duplicates = 0;
    int64_t delays = 0;
    int64_t pulls = 0;
    int64_t pulledMs = 0;
    int64_t lostInPull = 0;  // bytes
};

class FaultyLine {
  public:
    // A frame start that waits this long for the rest is passed on as plain bytes.
    static constexpr int64_t kHoldMs = 200;

    FaultyLine(const FaultMix& mix, uint64_t seed);

    // Bytes that end `from` wrote at nowMs.
    void feed(End from, std::string_view bytes, int64_t nowMs);
    // The bytes due at end `to` by nowMs, in order.
    Bytes take(End to, int64_t nowMs);
    // The earliest time at which take() may have more for either end; -1 when nothing waits.
    int64_t nextDueMs() const;
    bool pulledAt(int64_t ms) const;
    const LineStats& stats() const { return stats_; }

  private:
    struct Item {
        int64_t dueMs;
        Bytes bytes;
    };
    struct Direction {
        explicit Direction(uint64_t seed) : random(seed) {}
        SeededRandom random;
        FrameSplitter splitter;
        int64_t heldSinceMs = -1;
        int64_t lastDueMs = 0;
        std::deque<Item> queue;  // due times never decrease
    };
    void place(Direction& d, const Piece& piece, int64_t nowMs);
    Bytes damage(Direction& d, const Bytes& bytes);

    FaultMix mix_;
    SeededRandom cable_;
    std::vector<Direction> directions_;  // indexed by the sending end
    struct Pull {
        int64_t fromMs;
        int64_t untilMs;
    };
    std::vector<Pull> pulls_;
    LineStats stats_;
};

}  // namespace kestrel::lineproxy
