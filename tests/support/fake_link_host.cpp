#include "support/fake_link_host.h"

namespace kestrel::test {

FakeLinkHost::FakeLinkHost(EventLoop& loop, Port& port, int initialState)
    : loop_(loop), port_(port), state_(initialState) {
    comTimer_ = loop_.createTimer();
    comTimer_->setInterval(20);
    comTimer_->setHandler([this] { comTick(); });
    plpTimer_ = loop_.createTimer();
    plpTimer_->setHandler([this] { plpTick(); });
}

void FakeLinkHost::setState(int newState) {
    states.push_back(newState);
    if (newState != kStateNoChange) state_ = newState;
    if (onStateSet) onStateSet(newState);
}

void FakeLinkHost::setComTimerEnabled(bool on) {
    comTimer_->setEnabled(on);
}

void FakeLinkHost::processPendingEvents() {
    ++pendingEventCalls;
    loop_.processPendingEvents();
    if (onPendingEvents) onPendingEvents();
}

void FakeLinkHost::comTick() {
    if (state_ <= kStateOffline || state_ == kStateCommError) return;
    const int16_t waiting = port_.InBufferCount();
    if (waiting < 0) {
        ShowWarning("COM" + std::to_string(port_.CommPort()) + ": " + port_.error().description,
                    "");
        setState(kStateOffline);
        return;
    }
    if (waiting == 0 || !onComTimer_) return;
    ++comTicksDelivered;
    const int result = onComTimer_();
    if (result != kStateNoChange) setState(result);
}

void FakeLinkHost::plpTick() {
    if (state_ == kStateShutdownAccepted) {
        closeRequested = true;
        return;
    }
    if (onTimeout_) onTimeout_();
}

}  // namespace kestrel::test
