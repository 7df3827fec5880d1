#pragma once
// Low latency for a serial device, asked for at open and undone at close: the driver's
// ASYNC_LOW_LATENCY flag (TIOCSSERIAL), and for a USB adapter whose driver holds received bytes
// back for a latency timer (FTDI's, 16 ms by default) that timer at 1 ms. Each step is a request:
// a device that refuses it (a pseudo-terminal has no serial_struct, the timer file may not be
// writable for the user) keeps working as it was, and the refusal is only told, never an error.
#include <optional>
#include <string>

#include "serial/usb_adapter.h"

namespace kestrel {

class LowLatency {
  public:
    static constexpr int kLatencyTimerMs = 1;

    // Asks for low latency on the open descriptor fd of the device that adapter describes (none:
    // no USB adapter known). Returns what was set and what was refused, for the trace
    // ("low latency: ASYNC_LOW_LATENCY set, latency_timer 16 -> 1 ms").
    std::string apply(int fd, const std::optional<UsbAdapter>& adapter);
    // Puts back what apply changed, while fd is still open; then nothing is remembered.
    void restore(int fd);

    // True when the last apply lowered the adapter's timer, or found it at 1 ms already.
    bool timerLowered() const { return timerLowered_; }

  private:
    bool flagSet_ = false;  // ASYNC_LOW_LATENCY was off and set by us
    std::string timerPath_;
    std::string oldTimer_;  // the value to write back; empty when we changed nothing
    bool timerLowered_ = false;
};

// What --list says of an adapter's latency timer: its value, and whether Kestrel can lower it
// while it has the port open or how to lower it for good. Empty for an adapter without one.
[[nodiscard]] std::string LatencyTimerAdvice(const UsbAdapter& adapter);

// How to lower an adapter's latency timer for good where Kestrel may not write it: the udev rule
// shipped with the examples.
inline constexpr const char* kLatencyRuleHint =
    "a udev rule can set it at 1 ms (see 99-kestrel.rules among the udev examples)";

}  // namespace kestrel
