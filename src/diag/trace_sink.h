#pragma once
// The one trace entry point of the link engine and the dispatcher. A sink that is not showing
// anything must cost no more than a flag test.
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kestrel {

class TraceSink {
  public:
    virtual ~TraceSink() = default;
    // categories: one or more names separated by ","; data: a frame for "send"/"recv"/"resend".
    virtual void DebugTrace(std::string_view categories, std::string_view text,
                            const Bytes& data = {}) = 0;
};

// Traces nothing.
class NullTrace final : public TraceSink {
  public:
    void DebugTrace(std::string_view, std::string_view, const Bytes& = {}) override {}
};

}  // namespace kestrel
