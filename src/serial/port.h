#pragma once
// The serial port as the rest of the program sees it. myComm implements it on a termios device;
// tests use fakes.
//
// Nothing here blocks. Reads take what is waiting. Send queues the bytes and hands the device what
// it takes at once; the owner watches the descriptor and calls FlushOutput whenever it turns
// writable (wantsWritable() says when to watch), so that a slow line never holds up the program.
// A queue that the device takes nothing from for the write stall limit fails as a write failure.
//
// Every member that can fail returns its Error in a Result or Status; error() keeps the last
// failure (until a later call of the same member succeeds), for those who tell the user later.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// The port's own failures (Kestrel's numbers); any other failure carries the errno value of the
// failing step.
inline constexpr ErrorCode kErrInvalidPort = ErrorCode::InvalidPort;    // "Invalid port number"
inline constexpr ErrorCode kErrPortInUse = ErrorCode::PortInUse;        // "Port already open"
inline constexpr ErrorCode kErrBadSettings = ErrorCode::BadSettings;    // "Invalid port settings"
inline constexpr ErrorCode kErrPortNotOpen = ErrorCode::PortNotOpen;    // "Port not open"
inline constexpr ErrorCode kErrSettingsOpen = ErrorCode::SettingsOpen;  // settings while open

// What probing a port, or starting the server on it, found.
enum class PortResult : int16_t {
    Free = 1,     // opened, and nothing answered the modem probe
    Modem = 2,    // a modem answered
    Device = 3,   // some other device answered
    InUse = 4,    // the port object's error 8005
    Missing = 5,  // the port object's error 8002
    Error = 6,    // any other open error, or the probe's write or read failed
};

// The result an open error maps to: 8002 missing, 8005 in use, anything else an error.
[[nodiscard]] PortResult PortResultOfOpenError(const Error& error);

class Port {
  public:
    virtual ~Port() = default;

    virtual Status OpenPort() = 0;
    // Never fails. Drops output still queued. Leaves the last error as it was, so that a caller
    // can still read why the port failed after closing it.
    virtual void ClosePort() = 0;
    // Queues data behind what is queued and hands the device what it takes now. Fails when the
    // port is not open or the device refused the bytes.
    virtual Status Send(const Bytes& data) = 0;
    // What is waiting, at most maxCount bytes (empty when nothing waits).
    virtual Result<Bytes> GetInput(int16_t maxCount) = 0;
    // Bytes waiting.
    virtual Result<int16_t> InBufferCount() = 0;
    // The last failure (number 0 when the last call succeeded).
    virtual const Error& error() const = 0;

    // Bytes that Send queued and the device has not taken yet.
    virtual std::size_t OutBufferCount() const = 0;
    // Hands queued output to the device as far as it takes it. Fails when the device failed, or
    // took nothing of the queue for the write stall limit (the line is stuck: ETIMEDOUT).
    virtual Status FlushOutput() = 0;
    // True while the owner should wake when the descriptor turns writable.
    virtual bool wantsWritable() const { return OutBufferCount() > 0; }

    virtual void setCommPort(int16_t port) = 0;
    virtual int16_t CommPort() const = 0;
    // What the current port number stands for ("/dev/ttyUSB0", a by-id name); empty when it
    // stands for nothing.
    virtual std::string DevicePath() const = 0;
    // True when what the current number stands for is there to be opened again (the server asks
    // while it waits for a lost device): by default, that DevicePath() names an existing file.
    // Never waits.
    virtual bool DevicePresent();
    // After DevicePresent() said no although something is at the path: what is there instead of
    // the lost device ("/dev/ttyUSB0 is now ..."); empty otherwise.
    virtual std::string DeviceMismatch() const { return {}; }
    // What the last open set up beyond the line settings (low latency), for the trace; empty
    // when there is nothing to tell.
    virtual std::string OpenNote() const { return {}; }
    // A warning for the user that the port came upon while running, given once: the call takes
    // it. Empty when there is none.
    virtual std::string TakeNotice() { return {}; }
    // raise-style members
    virtual Status setSettings(const std::string& settings) = 0;
    virtual std::string Settings() const = 0;
    // true: OpenPort, refused with 8005 when open already, its error raised when it fails;
    // false: ClosePort when open.
    virtual Status setPortOpen(bool open);
    virtual bool PortOpen() const = 0;
    // True once the open port carries bytes: at once for a device, for a network bridge only when
    // its connection is made.
    virtual bool Connected() const { return PortOpen(); }
    // A device without modem lines (a pseudo-terminal, some adapters) takes this as done.
    virtual Status setDTREnable(bool on) = 0;
    virtual bool DTREnable() const = 0;

    // The open descriptor, for the owner's readable and writable watches; -1 when closed.
    virtual int fd() const = 0;
};

}  // namespace kestrel
