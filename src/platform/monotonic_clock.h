#pragma once
// The clock that the real event loops and the ports' time limits read.
#include <chrono>
#include <cstdint>

namespace kestrel {

// Milliseconds of the steady clock, from an unspecified start.
[[nodiscard]] inline int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kestrel
