#pragma once
// A small seeded random source (SplitMix64) whose sequence is fixed by its seed on every
// platform and standard library, so that a fault run can be repeated exactly.
#include <cstdint>

namespace kestrel::lineproxy {

class SeededRandom {
  public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // True with probability p; a probability of 0 draws nothing, so a fault that is off leaves
    // the sequence of the other faults unchanged.
    bool chance(double p) { return p > 0 && unit() < p; }
    // Uniform in [lo, hi] (lo <= hi).
    int64_t between(int64_t lo, int64_t hi) {
        const auto span = static_cast<uint64_t>(hi - lo) + 1;
        return lo + static_cast<int64_t>(next() % span);
    }

  private:
    uint64_t state_;
};

}  // namespace kestrel::lineproxy
