#include "link/plp_engine.h"

#include <string>

#include "link/frames.h"

namespace kestrel {

PlpEngine::PlpEngine(LinkHost& host, RequestSink& requests, TraceSink& trace)
    : host_(host), requests_(requests), trace_(trace) {}

void PlpEngine::dispatch(int event, const Bytes& data) {
    // After a port failure no request may go on as if its frames had been answered; the Abort
    // of the stop still reaches the services.
    if (failed_ && event != kEventAbort) return;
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

PortResult PlpEngine::PLP_start(Port& port, Timer& plpTimer) {
    port_ = &port;
    timer_ = &plpTimer;
    failed_ = false;
    plpTimer.setEnabled(false);
    startError_ = {};
    trace_.DebugTrace("PLP", "starting PLP");
    linkState_ = kLinkIdle;
    traceState();
    rxBuffer_.clear();
    rxScanned_ = 0;
    lastFrame_.clear();
    // An EXIT or SHUTDOWN whose link was cut by a Stop belongs to the old run, not to the next
    // link.
    exitRequested_ = false;
    shutdownRequested_ = false;

    if (Status opened = port.OpenPort(); !opened) {
        trace_.DebugTrace("COM,ERROR", "ERROR");
        startError_ = std::move(opened).error();
        release();
        return PortResultOfOpenError(startError_);
    }
    trace_.DebugTrace("COM", "open port");
    if (const std::string note = port.OpenNote(); !note.empty()) trace_.DebugTrace("COM", note);
    if (Status dtr = port.setDTREnable(true); !dtr.ok()) {
        // A port whose DTR line cannot be raised counts as a failed open.
        trace_.DebugTrace("COM,ERROR", "ERROR");
        startError_ = std::move(dtr).error();
        port.ClosePort();
        release();
        return PortResult::Error;
    }
    host_.setComTimerEnabled(true);
    PLP_initLink();
    return PortResult::Free;
}

void PlpEngine::PLP_stop() {
    trace_.DebugTrace("PLP", "PLP stopping");
    dispatch(kEventAbort);
    if (port_ != nullptr && port_->PortOpen()) {
        trace_.DebugTrace("COM", "close port");
        (void)port_->setPortOpen(false);
    }
    disableTimer();
    host_.setComTimerEnabled(false);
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
    rxScanned_ = 0;
    if (!failed_) host_.linkDown();
}

void PlpEngine::writeLastFrame() {
    if (!live()) return;  // stopped or failed: the port is closed for the engine
    if (Status sent = port_->Send(lastFrame_); !sent) PLP_sendError(sent.error());
}

void PlpEngine::PLP_disconnect(const Bytes& reason) {
    if (!live()) return;
    SendFrame(kFrameDiscon, reason);
    if (!live()) return;  // the write failed: the owner stops the server
    PLP_down();
    PLP_initLink();
    traceState();
}

void PlpEngine::PLP_flush() {
    if (!live() || port_->OutBufferCount() == 0) return;
    if (Status flushed = port_->FlushOutput(); !flushed) PLP_sendError(flushed.error());
}

void PlpEngine::SendFrame(FrameType type, const Bytes& payload) {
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

int PlpEngine::ackWaitMs() const {
    return kLinkRequestMs + (kResendsPerFrame - resendCount_) * kResendBackoffMs;
}

void PlpEngine::PLP_resend() {
    armTimer(ackWaitMs());
    trace_.DebugTrace("COM,DATA", "resend", lastFrame_);
    writeLastFrame();
}

void PlpEngine::PLP_sendError(const Error& error) {
    // Whatever the frame being handled would still do (a state, a dispatch) must not cover the
    // failure: from here on the engine does nothing with the port.
    failed_ = true;
    disableTimer();
    host_.portFailed(PortFailure::Write, error);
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
                if (failed_) return;
                host_.linkFailed("Too many send errors!");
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
                host_.linkRestored();
            } else if (st == kLinkWaitAck) {
                // The Organiser acknowledged a repeat of its last frame once more (its first ACK
                // was late or lost): old news, not an error. The time-out keeps running.
                if (s == (sendSeq_ + 7) % 8) return true;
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
            // In linking the Organiser repeats its CONNECT when our ACK was lost: answer again.
            if (linkState_ == kLinkWaitLink || linkState_ == kLinkLinking) {
                recvSeq_ = s;
                sendSeq_ = 1;
                SendFrame(kFrameAck, {});
                if (failed_) return true;
                linkState_ = kLinkLinking;
                host_.linkConnected();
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
                    if (failed_) return true;
                    host_.linkConnected();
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

void PlpEngine::readFailure(const Error& e) {
    if (e.number() == 0) return;  // a failure without an error: keep polling rather than stall
    std::string text = "ERROR";
    if (e.number() >= 0) text += ' ';
    text += std::to_string(e.number()) + " " + e.description + " in " + e.source;
    trace_.DebugTrace("COM,ERROR", text);
    failed_ = true;
    disableTimer();
    host_.setComTimerEnabled(false);
    host_.portFailed(PortFailure::Read, e);
}

void PlpEngine::armForState(bool bytesArrived) {
    switch (linkState_) {
        case kLinkReady:
            // Silence is measured from the last bytes.
            if (bytesArrived || !timer_->enabled()) armTimer(kIdleWaitMs);
            break;
        case kLinkWaitLink:
            // A running wait goes on: bytes that are no answer (a stale ACK, a partial frame)
            // must not put the resend or the next CONNECT off.
            if (!timer_->enabled()) armTimer(kLinkRequestMs);
            break;
        case kLinkWaitAck:
            if (!timer_->enabled()) armTimer(ackWaitMs());
            break;
        case kLinkLinking:
            if (!timer_->enabled()) armTimer(kLinkingWaitMs);
            break;
        default:
            disableTimer();
            break;
    }
}

void PlpEngine::PLP_recv() {
    if (!live()) return;
    // One read of what is waiting, without asking first how much: the port's read takes what
    // there is and tells a failure itself.
    Result<Bytes> read = port_->GetInput(kMaxReadBytes);
    if (!read) return readFailure(read.error());
    const Bytes& data = *read;
    if (data.empty()) return armForState(false);
    rxBuffer_ += data;

    for (;;) {
        const std::size_t len = CutFrame(rxBuffer_, rxScanned_);
        if (len == 0) break;
        const Bytes frame = rxBuffer_.substr(0, len);
        trace_.DebugTrace("COM,DATA", "recv", frame);
        if (!PLP_handleFrame(frame)) PLP_error();
        if (!live()) return;
        if (linkState_ == kLinkIdle) {
            // Left in the buffer: PLP_onComTimer takes the link down in this tick.
            disableTimer();
            return;
        }
        rxBuffer_.erase(0, len);
    }
    armForState(!data.empty());
}

OrganiserRequest PlpEngine::PLP_onComTimer() {
    trace_.DebugTrace("EVENT", "Event RECEIVE");
    PLP_recv();
    // Only a running engine seeks the link again: after a stop or a port failure it must not
    // report a new link behind its owner's back.
    if (live() && linkState_ == kLinkIdle) {
        PLP_down();
        PLP_initLink();
    }
    const OrganiserRequest result = exitRequested_       ? OrganiserRequest::Exit
                                    : shutdownRequested_ ? OrganiserRequest::Shutdown
                                                         : OrganiserRequest::None;
    traceState();
    exitRequested_ = false;
    shutdownRequested_ = false;
    return result;
}

void PlpEngine::PLP_onTimeout() {
    trace_.DebugTrace("PLP", "timeout");
    if (!live()) return;  // a tick that was already due when the server stopped
    switch (linkState_) {
        case kLinkIdle:
            PLP_initLink();
            break;
        case kLinkWaitLink:
            SendFrame(kFrameConnect, {});
            break;
        case kLinkLinking:
            // The Organiser's first DATA never came: its ACK of our answer may have been lost
            // too. Seek the link anew rather than wait for ever.
            PLP_down();
            PLP_initLink();
            break;
        default:
            PLP_error();
            break;
    }
    traceState();
}

}  // namespace kestrel
