#pragma once
// What the link engine needs of its owner and of the dispatcher: narrow, so that both can be
// faked in tests. The engine says what happened to the link; what the window shows for it is the
// owner's business.
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

enum class PortFailure { Read, Write };

class LinkHost {
  public:
    virtual ~LinkHost() = default;
    // The Organiser's link request was answered, or its first DATA frame accepted.
    virtual void linkConnected() = 0;
    // The link went down (DISCON, a bad first frame, a stop of the request); a new one is sought.
    virtual void linkDown() = 0;
    // The outstanding frame went unacknowledged too often: the link was dropped and is sought
    // again; text is the error for the display's first line.
    virtual void linkFailed(const std::string& text) = 0;
    // The Organiser acknowledged the engine's own link request: a link is up again.
    virtual void linkRestored() = 0;
    // Reading or writing the port failed. From here on the engine sends, reads and reports
    // nothing until it is started again; the owner stops the server. After a failed read the
    // engine has turned port polling off.
    virtual void portFailed(PortFailure kind, const Error& error) = 0;
    // Port polling (ComTimer and the readable watch) on or off.
    virtual void setComTimerEnabled(bool on) = 0;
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
enum FrameType : int {
    kFrameAck = 0x00,
    kFrameDiscon = 0x08,
    kFrameConnect = 0x10,
    kFrameData = 0x18
};

// The engine's send entry as the services see it.
class FrameSender {
  public:
    virtual ~FrameSender() = default;
    virtual void SendFrame(FrameType type, const Bytes& payload) = 0;
};

}  // namespace kestrel
