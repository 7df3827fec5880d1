#pragma once
// What the link engine needs of the main window and of the dispatcher: narrow, so that both can
// be faked in tests.
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace kestrel {

// Window states (the main window's `state`).
enum WindowState : int {
    kStateNoChange = -1,
    kStateInitial = 0,
    kStateNoPort = 1,
    kStateShutdownAccepted = 2,
    kStateOnExit = 3,
    kStateOffline = 4,
    kStateWaitLink = 5,
    kStateConnect = 6,
    kStateFileAccess = 7,
    kStateUpload = 8,
    kStateDownld = 9,
    kStateSendDir = 10,
    kStateSendMenu = 11,
    kStateSendCode = 12,
    kStateCommError = 13,
    kStateLinkError = 14,
};

// Port result codes, of the port probe (checkPort) and of starting the server (PLP_start, which
// reports 1 when it started and only 4, 5 or 6 otherwise).
enum PortResult : int16_t {
    kPortFree = 1,
    kPortModem = 2,
    kPortDevice = 3,
    kPortInUse = 4,    // the port object's error 8005
    kPortMissing = 5,  // the port object's error 8002
    kPortError = 6,
};

class LinkHost {
public:
    virtual ~LinkHost() = default;
    virtual int state() const = 0;
    virtual void setState(int newState) = 0;
    virtual void setErrorMsg(const std::string& text) = 0;
    virtual void ShowWarning(const std::string& line1, const std::string& line2) = 0;
    virtual void setComTimerEnabled(bool on) = 0;
    // Lets pending window events (timers, buttons) run; they may re-enter the engine.
    virtual void processPendingEvents() = 0;
};

// ServiceEvent values.
enum ServiceEvent : int { kEventAbort = 0, kEventData = 1, kEventAcked = 2, kEventStart = 3 };

class RequestSink {
public:
    virtual ~RequestSink() = default;
    // event by reference: a handler that writes 0 ends the request.
    virtual void DispatchRequest(int& event, const Bytes& data) = 0;
};

// Frame types.
enum FrameType : int { kFrameAck = 0x00, kFrameDiscon = 0x08, kFrameConnect = 0x10, kFrameData = 0x18 };

// The engine's send entry as the services see it.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    virtual void SendFrame(int type, const Bytes& payload) = 0;
};

}  // namespace kestrel
