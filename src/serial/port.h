#pragma once
// The serial port as the rest of the program sees it. myComm implements it on a termios device;
// tests use fakes. Members that "set" an error return a failure value and leave the error in
// error(); members that "raise" one return it as a PortError (number 0: no error).
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace kestrel {

// Error numbers with fixed meanings; any other number is the system error (errno) or -1.
enum PortErrorNumber : int32_t {
    kErrInvalidPort = 8002,   // "Invalid port number"
    kErrPortInUse = 8005,     // "Port already open"
    kErrBadSettings = 380,    // "Invalid port settings"
    kErrPortNotOpen = 8018,   // "Port not open"
    kErrSettingsOpen = 8000,  // "Port already open" (settings assigned while open)
};

struct [[nodiscard]] PortError {
    int32_t number = 0;
    std::string description;
    std::string source;
    bool ok() const { return number == 0; }
};

class Port {
public:
    virtual ~Port() = default;

    // set-style members
    virtual bool OpenPort() = 0;
    virtual bool ClosePort() = 0;
    virtual bool Send(const Bytes& data) = 0;
    virtual bool GetInput(Bytes& data, int16_t maxCount) = 0;
    // Bytes waiting; -1 on failure (error() tells why). Never blocks.
    virtual int16_t InBufferCount() = 0;
    // The current error (number 0 when the last set-style member succeeded).
    virtual const PortError& error() const = 0;

    virtual void setCommPort(int16_t port) = 0;
    virtual int16_t CommPort() const = 0;
    // raise-style members
    virtual PortError setSettings(const std::string& settings) = 0;
    virtual std::string Settings() const = 0;
    virtual PortError setPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;
    virtual PortError setDTREnable(bool on) = 0;
    virtual bool DTREnable() const = 0;
    virtual PortError setRTSEnable(bool on) = 0;
    virtual bool RTSEnable() const = 0;
    virtual PortError DSRHolding(bool& on) = 0;
    virtual PortError CTSHolding(bool& on) = 0;

    // The open descriptor, for a readable-watch that wakes the poller early; -1 when closed.
    virtual int fd() const = 0;
};

}  // namespace kestrel
