#pragma once
// The link engine: keeps the link with the Organiser on one port. It opens the port when the
// server starts, seeks and sets up the link, acknowledges and sequences frames, times out and
// resends, and hands every new payload to the dispatcher while carrying the services' replies
// back as DATA frames. It has no thread and owns no timer handler: its owner calls
// PLP_onComTimer when the port has bytes (or its polling tick runs), PLP_onTimeout from the link
// timer and PLP_flush when the port's descriptor turns writable.
//
// Every call does its work and returns: a receive pass handles the bytes of one read and never
// waits, and nothing runs other events from inside the engine. After PLP_stop, or after the port
// failed, the engine treats the port as closed (nothing is written or read) instead of failing.
#include <cstdint>

#include "common/bytes.h"
#include "diag/trace_sink.h"
#include "link/link_host.h"
#include "platform/event_loop.h"
#include "serial/port.h"

namespace kestrel {

// What PLP_onComTimer reports of the Organiser's EXIT and SHUTDOWN requests; the values are the
// window states the server takes for them.
enum class OrganiserRequest : int { None = -1, Shutdown = 2, Exit = 3 };

enum LinkStateValue : int32_t {
    kLinkIdle = 0,
    kLinkWaitLink = 1,
    kLinkLinking = 2,
    kLinkReady = 3,
    kLinkWaitAck = 4,
};

inline constexpr int kLinkRequestMs = 500;  // CONNECT repeat and acknowledgement wait
inline constexpr int kIdleWaitMs = 30000;   // silence in ready before the ACK is repeated
// Linking without the Organiser's first DATA frame for this long: its ACK of the link was lost.
inline constexpr int kLinkingWaitMs = 5 * kLinkRequestMs;
inline constexpr uint8_t kResendsPerFrame = 4;
// The first resend of a DATA frame comes after kLinkRequestMs; each later wait is this much
// longer than the one before (500, 600, 700, 800 ms, then 900 ms for the last copy's ACK), so
// that an ACK held up on a slow or busy line still arrives in time: 3.5 s in all.
inline constexpr int kResendBackoffMs = 100;
inline constexpr int kMaxReadBytes = 1024;
inline constexpr char kReasonSendErrors = '\xC0';
inline constexpr char kReasonBadFirstSeq = '\xC1';

class PlpEngine final : public FrameSender {
  public:
    PlpEngine(LinkHost& host, RequestSink& requests, TraceSink& trace);
    PlpEngine(const PlpEngine&) = delete;
    PlpEngine& operator=(const PlpEngine&) = delete;

    // Opens the port (number and settings already set) and seeks the link. Returns Free when it
    // started, else InUse, Missing or Error; on failure nothing is kept and startError() tells why.
    [[nodiscard]] PortResult PLP_start(Port& port, Timer& plpTimer);
    // Aborts the services, closes and releases the port, disables and releases the timer.
    void PLP_stop();
    // Port-polling tick (bytes wait): handles them and reports an EXIT (before a SHUTDOWN) the
    // Organiser asked for meanwhile. Both requests are cleared.
    [[nodiscard]] OrganiserRequest PLP_onComTimer();
    // Link timer tick.
    void PLP_onTimeout();
    // The port's descriptor is writable, or its stall check is due: hands it the queued output.
    void PLP_flush();
    // A service ends its request between two events (a program that ended, a time-out): DISCON
    // with the reason, then the link is taken down (the services get Abort) and sought again, as
    // after a service's DISCON in a receive pass.
    void PLP_disconnect(const Bytes& reason);
    // Builds, records as LastFrame and writes one frame; sets the link state and the time-out the
    // frame type calls for.
    void SendFrame(FrameType type, const Bytes& payload) override;

    void setExitRequested() { exitRequested_ = true; }
    void setShutdownRequested() { shutdownRequested_ = true; }

    int32_t LinkState() const { return linkState_; }
    uint8_t SendSeq() const { return sendSeq_; }
    uint8_t RecvSeq() const { return recvSeq_; }
    uint8_t ResendCount() const { return resendCount_; }
    const Bytes& RxBuffer() const { return rxBuffer_; }
    const Bytes& LastFrame() const { return lastFrame_; }
    bool ExitRequested() const { return exitRequested_; }
    bool ShutdownRequested() const { return shutdownRequested_; }
    // True from a successful PLP_start to PLP_stop.
    bool running() const { return port_ != nullptr; }
    // True once the port failed under the running engine (until the next start).
    bool portFailed() const { return failed_; }
    // Why the last PLP_start failed (the port's open error, or the error raising DTR).
    const Error& startError() const { return startError_; }

  private:
    void PLP_recv();
    [[nodiscard]] bool PLP_handleFrame(const Bytes& frame);
    void PLP_error();
    void PLP_resend();
    // How long the outstanding DATA frame waits for its ACK now: longer with each resend.
    int ackWaitMs() const;
    void PLP_sendError(const Error& error);
    void PLP_down();
    void PLP_initLink();

    void dispatch(int event, const Bytes& data = {});
    void traceState();
    void armTimer(int ms);
    void disableTimer();
    // After a pass: the time-out the link state calls for, where none runs yet.
    void armForState(bool bytesArrived);
    void writeLastFrame();
    void readFailure(const Error& error);
    void release();
    // The engine may use the port: started and not failed.
    bool live() const { return port_ != nullptr && !failed_; }

    LinkHost& host_;
    RequestSink& requests_;
    TraceSink& trace_;

    int32_t linkState_ = kLinkIdle;
    uint8_t sendSeq_ = 0;
    uint8_t recvSeq_ = 0;
    uint8_t resendCount_ = 0;
    Bytes rxBuffer_;
    std::size_t rxScanned_ = 0;  // how far the head frame's end has been looked for
    Bytes lastFrame_;
    bool exitRequested_ = false;
    bool shutdownRequested_ = false;

    Port* port_ = nullptr;
    Timer* timer_ = nullptr;
    bool failed_ = false;
    Error startError_;
};

}  // namespace kestrel
