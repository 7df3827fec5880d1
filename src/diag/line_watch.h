#pragma once
// A diagnostic for a line that carries bytes but no frames: the Organiser's PROTOCOL set to
// something other than PSION, a wrong baud rate, or a modem or another device on the port. When
// bytes keep arriving for three seconds and not one frame has been cut from them, the watch
// raises its warning; the next cut frame (or a stop of the server) clears it.
//
// Fed from two places without touching the link engine: LineWatchPort counts the bytes the
// engine reads from the port, LineWatchTrace sees every "recv" trace (one per frame cut).
#include <cstdint>
#include <functional>

#include "common/bytes.h"
#include "diag/trace_sink.h"
#include "serial/forwarding_port.h"

namespace kestrel {

// The warning's two lines, in the form of ShowWarning's lines 1 and 2.
inline constexpr const char* kLineWatchLine1 = "Bytes, but no frames!";
inline constexpr const char* kLineWatchLine2 = "Set PROTOCOL to PSION, check the baud rate.";

class LineWatch {
  public:
    // now: milliseconds on a monotonic clock.
    explicit LineWatch(std::function<int64_t()> now, int64_t quietMs = kDefaultQuietMs);

    static constexpr int64_t kDefaultQuietMs = 3000;

    // count bytes were read from the port.
    void bytesArrived(std::size_t count);
    // A frame was cut from the received bytes.
    void frameCut();
    // The server stopped: nothing arrives any more, so the warning goes.
    void reset();

    bool warning() const { return warning_; }
    // Called with true when the warning is raised and false when it clears.
    void setListener(std::function<void(bool warning)> listener) {
        listener_ = std::move(listener);
    }

  private:
    void set(bool on);

    std::function<int64_t()> now_;
    int64_t quietMs_;
    std::function<void(bool)> listener_;
    bool inRun_ = false;     // bytes arrived since the last frame (or reset)
    int64_t runStart_ = 0;   // when the first of them arrived
    int64_t lastBytes_ = 0;  // when the latest arrived
    bool warning_ = false;
};

// The trace entry point with a LineWatch looking on: forwards every call unchanged.
class LineWatchTrace final : public TraceSink {
  public:
    LineWatchTrace(TraceSink& inner, LineWatch& watch) : inner_(inner), watch_(watch) {}
    void DebugTrace(std::string_view categories, std::string_view text,
                    const Bytes& data = {}) override;

  private:
    TraceSink& inner_;
    LineWatch& watch_;
};

// A Port that tells the LineWatch how many bytes every read brought; everything else passes
// through to the wrapped port.
class LineWatchPort final : public ForwardingPort {
  public:
    LineWatchPort(Port& inner, LineWatch& watch) : ForwardingPort(inner), watch_(watch) {}

    void ClosePort() override;
    Result<Bytes> GetInput(int16_t maxCount) override;
    Status setPortOpen(bool open) override;

  private:
    LineWatch& watch_;
};

}  // namespace kestrel
