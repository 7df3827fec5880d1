#include "link/plp_engine.h"

#include <string>

#include "link/frames.h"

namespace kestrel {

PlpEngine::PlpEngine(LinkHost& host, RequestSink& requests, TraceSink& trace)
    : host_(host), requests_(requests), trace_(trace) {}

void PlpEngine::dispatch(int event, const Bytes& data) {
    int ev = event;
    requests_.DispatchRequest(ev, data);
}

void PlpEngine::traceState() {
    trace_.DebugTrace("STATE", "");
}

void PlpEngine::armTimer(int ms) {
    if (timer_ != nullptr) timer_->arm(ms);
}

void PlpEngine::disableTimer() {
    if (timer_ != nullptr) timer_->setEnabled(false);
}

void PlpEngine::release() {
    port_ = nullptr;
    timer_ = nullptr;
}

int PlpEngine::PLP_start(Port& port, Timer& plpTimer) {
    port_ = &port;
    timer_ = &plpTimer;
    plpTimer.setEnabled(false);
    startError_ = {};
    trace_.DebugTrace("PLP", "starting PLP");
    linkState_ = kLinkIdle;
    traceState();
    rxBuffer_.clear();
    lastFrame_.clear();
    ++rxGeneration_;
    // An EXIT or SHUTDOWN whose link was cut by a Stop belongs to the old run, not to the next link.
    exitRequested_ = false;
    shutdownRequested_ = false;

    if (!port.OpenPort()) {
        trace_.DebugTrace("COM,ERROR", "ERROR");
        startError_ = port.error();
        release();
        if (startError_.number == kErrInvalidPort) return kPortMissing;
        if (startError_.number == kErrPortInUse) return kPortInUse;
        return kPortError;
    }
    trace_.DebugTrace("COM", "open port");
    PortError dtr = port.setDTREnable(true);
    if (!dtr.ok()) {
        // A port whose DTR line cannot be raised counts as a failed open.
        trace_.DebugTrace("COM,ERROR", "ERROR");
        startError_ = std::move(dtr);
        (void)port.ClosePort();
        release();
        return kPortError;
    }
    host_.setComTimerEnabled(true);
    PLP_initLink();
    return kPortFree;
}

void PlpEngine::PLP_stop() {
    trace_.DebugTrace("PLP", "PLP stopping");
    dispatch(kEventAbort);
    if (port_ != nullptr && port_->PortOpen()) {
        trace_.DebugTrace("COM", "close port");
        (void)port_->setPortOpen(false);
    }
    disableTimer();
    release();
    trace_.DebugTrace("COM", "PLP_STOPPED");
}

void PlpEngine::PLP_initLink() {
    trace_.DebugTrace("PLP", "PLP INITLINK");
    linkState_ = kLinkWaitLink;
    armTimer(kLinkRequestMs);
    SendFrame(kFrameConnect, {});
}

void PlpEngine::PLP_down() {
    trace_.DebugTrace("PLP", "PLP DOWN");
    dispatch(kEventAbort);
    linkState_ = kLinkIdle;
    disableTimer();
    rxBuffer_.clear();
    ++rxGeneration_;
    // State 14 stays until the next link, so that "Too many send errors!" remains readable (the
    // dispatcher keeps 14 for the same reason).
    if (host_.state() != kStateLinkError) host_.setState(kStateWaitLink);
}

void PlpEngine::writeLastFrame() {
    Port* port = port_;
    if (port == nullptr) return;  // stopped: the port is closed for the engine
    const bool ok = port->Send(lastFrame_);
    // A stop during the write (the port lets events run) released the port: nothing to report.
    if (!ok && port_ == port) PLP_sendError(*port);
}

void PlpEngine::SendFrame(int type, const Bytes& payload) {
    disableTimer();
    int seq = 0;
    switch (type) {
        case kFrameAck:
            linkState_ = kLinkReady;
            seq = recvSeq_;
            break;
        case kFrameDiscon:
            linkState_ = kLinkIdle;
            break;
        case kFrameConnect:
            linkState_ = kLinkWaitLink;
            armTimer(kLinkRequestMs);
            break;
        case kFrameData:
            resendCount_ = kResendsPerFrame;
            seq = sendSeq_;
            linkState_ = kLinkWaitAck;
            armTimer(kLinkRequestMs);
            break;
        default:
            break;
    }
    lastFrame_ = BuildFrame(type, seq, payload);
    trace_.DebugTrace("COM,DATA", "send", lastFrame_);
    writeLastFrame();
    traceState();
}

void PlpEngine::PLP_resend() {
    armTimer(kLinkRequestMs);
    trace_.DebugTrace("COM,DATA", "resend", lastFrame_);
    writeLastFrame();
}

void PlpEngine::PLP_sendError(const Port& port) {
    const PortError& e = port.error();
    host_.ShowWarning("Send error " + std::to_string(e.number), e.description);
    host_.setState(kStateCommError);
}

void PlpEngine::PLP_error() {
    trace_.DebugTrace("PLP", "PLP_ERROR");
    switch (linkState_) {
        case kLinkReady:
            SendFrame(kFrameAck, {});
            break;
        case kLinkWaitAck:
            if (resendCount_ > 0) {
                --resendCount_;
                PLP_resend();
            } else {
                SendFrame(kFrameDiscon, Bytes(1, kReasonSendErrors));
                host_.setState(kStateLinkError);
                host_.setErrorMsg("Too many send errors!");
                PLP_down();
                SendFrame(kFrameConnect, {});
            }
            break;
        default:
            break;
    }
}

bool PlpEngine::PLP_handleFrame(const Bytes& frame) {
    FrameFields f;
    if (ValidateFrame(frame, f) != FrameCheck::Ok) return false;
    const auto s = static_cast<uint8_t>(f.seq);
    const int st = linkState_;

    switch (f.type) {
        case kFrameAck:
            if (st == kLinkWaitLink) {
                recvSeq_ = s;
                sendSeq_ = 1;
                linkState_ = kLinkReady;
                // The link is back: the send errors of the old one are no longer news.
                if (host_.state() == kStateLinkError) host_.setState(kStateWaitLink);
            } else if (st == kLinkWaitAck) {
                if (s != sendSeq_) return false;
                sendSeq_ = static_cast<uint8_t>((sendSeq_ + 1) % 8);
                linkState_ = kLinkReady;
                dispatch(kEventAcked);
            }
            break;
        case kFrameDiscon:
            if (st != kLinkIdle) PLP_down();
            break;
        case kFrameConnect:
            if (st == kLinkReady || st == kLinkWaitAck) {
                dispatch(kEventAbort);
                linkState_ = kLinkWaitLink;
            }
            if (linkState_ == kLinkWaitLink) {
                recvSeq_ = s;
                sendSeq_ = 1;
                SendFrame(kFrameAck, {});
                linkState_ = kLinkLinking;
                host_.setState(kStateConnect);
            }
            break;
        case kFrameData:
            if (st == kLinkIdle) {
                SendFrame(kFrameConnect, Bytes(1, '0'));
            } else if (st == kLinkWaitLink || st == kLinkLinking) {
                if (s == 1) {
                    linkState_ = kLinkReady;
                    recvSeq_ = 1;
                    SendFrame(kFrameAck, {});
                    host_.setState(kStateConnect);
                    if (!f.payload.empty()) dispatch(kEventData, f.payload);
                } else {
                    SendFrame(kFrameDiscon, Bytes(1, kReasonBadFirstSeq));
                    PLP_down();
                }
            } else if (st == kLinkReady) {
                if (s == (recvSeq_ + 1) % 8) {
                    recvSeq_ = s;
                    SendFrame(kFrameAck, {});
                    dispatch(kEventData, f.payload);
                } else if (s == recvSeq_) {
                    return true;  // a repeat: dropped, not acknowledged again
                } else {
                    return false;
                }
            } else if (st == kLinkWaitAck) {
                if (s == recvSeq_) return true;
                return false;
            }
            break;
        default:
            return false;
    }
    traceState();
    return true;
}

void PlpEngine::portFailure(const Port& port) {
    const PortError& e = port.error();
    if (e.number == 0) {
        // A failure without an error: keep polling rather than stall the link silently.
        host_.setComTimerEnabled(true);
        return;
    }
    std::string text = "ERROR";
    if (e.number >= 0) text += ' ';
    text += std::to_string(e.number) + " " + e.description + " in " + e.source;
    trace_.DebugTrace("COM,ERROR", text);
    host_.setState(kStateCommError);
}

void PlpEngine::PLP_recv() {
    disableTimer();
    host_.setComTimerEnabled(false);
    for (;;) {
        Port* port = port_;
        if (port == nullptr) return;
        const int16_t waiting = port->InBufferCount();
        if (waiting == 0) {
            if (linkState_ == kLinkWaitLink || linkState_ == kLinkWaitAck) {
                armTimer(kLinkRequestMs);
            } else if (linkState_ == kLinkReady) {
                armTimer(kIdleWaitMs);
            }
            host_.setComTimerEnabled(true);
            return;
        }
        if (waiting < 0) {
            portFailure(*port);
            return;
        }
        Bytes data;
        const bool ok = port->GetInput(data, kMaxReadBytes);
        if (port_ != port) return;  // stopped while the port let events run
        if (!ok) {
            portFailure(*port);
            return;
        }
        rxBuffer_ += data;

        for (;;) {
            const std::size_t len = CutFrame(rxBuffer_);
            if (len == 0) break;
            const Bytes frame = rxBuffer_.substr(0, len);
            const uint64_t generation = rxGeneration_;
            trace_.DebugTrace("COM,DATA", "recv", frame);
            if (!PLP_handleFrame(frame)) PLP_error();
            if (port_ == nullptr) return;
            if (linkState_ == kLinkIdle) {
                // Left in the buffer: PLP_onComTimer takes the link down in this tick.
                host_.setComTimerEnabled(true);
                disableTimer();
                return;
            }
            if (generation == rxGeneration_) rxBuffer_.erase(0, len);
        }

        host_.processPendingEvents();
        if (host_.state() <= kStateOffline) return;
    }
}

int PlpEngine::PLP_onComTimer() {
    trace_.DebugTrace("EVENT", "Event RECEIVE");
    PLP_recv();
    // Only a running server seeks the link again: after a stop, or once the window has taken
    // the port for failed (13), the engine must not set state 5 behind its back.
    const int window = host_.state();
    if (port_ != nullptr && linkState_ == kLinkIdle && window > kStateOffline &&
        window != kStateCommError) {
        PLP_down();
        PLP_initLink();
    }
    const int result = exitRequested_       ? kStateOnExit
                       : shutdownRequested_ ? kStateShutdownAccepted
                                            : kStateNoChange;
    traceState();
    exitRequested_ = false;
    shutdownRequested_ = false;
    return result;
}

void PlpEngine::PLP_onTimeout() {
    trace_.DebugTrace("PLP", "timeout");
    if (port_ == nullptr) return;  // a tick that was already due when the server stopped
    switch (linkState_) {
        case kLinkIdle:
            PLP_initLink();
            break;
        case kLinkWaitLink:
            SendFrame(kFrameConnect, {});
            break;
        default:
            PLP_error();
            break;
    }
    traceState();
}

}  // namespace kestrel
