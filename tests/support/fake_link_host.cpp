#include "support/fake_link_host.h"

namespace kestrel::test {

FakeLinkHost::FakeLinkHost(EventLoop& loop, Port& port, WindowState initialState)
    : loop_(loop), port_(port), state_(initialState) {
    comTimer_ = loop_.createTimer();
    comTimer_->setInterval(20);
    comTimer_->setHandler([this] { comTick(); });
    plpTimer_ = loop_.createTimer();
    plpTimer_->setHandler([this] { plpTick(); });
}

void FakeLinkHost::setState(WindowState newState) {
    states.push_back(newState);
    state_ = newState;
    if (onStateSet) onStateSet(newState);
}

void FakeLinkHost::setComTimerEnabled(bool on) {
    comTimer_->setEnabled(on);
}

void FakeLinkHost::portFailed(PortFailure kind, const Error& error) {
    failures.push_back(kind);
    if (kind == PortFailure::Write) {
        warnings.emplace_back("Send error " + std::to_string(error.number()), error.description);
    }
    setState(WindowState::CommError);
}

void FakeLinkHost::comTick() {
    if (!Running(state_) || state_ == WindowState::CommError) return;
    const Result<int16_t> count = port_.InBufferCount();
    if (!count) {
        warnings.emplace_back(
            "COM" + std::to_string(port_.CommPort()) + ": " + count.error().description, "");
        setState(WindowState::Offline);
        return;
    }
    const int16_t waiting = *count;
    if (waiting == 0 || !onComTimer_) return;
    ++comTicksDelivered;
    const int result = onComTimer_();
    if (result >= 0) setState(static_cast<WindowState>(result));
}

void FakeLinkHost::plpTick() {
    if (state_ == WindowState::ShutdownAccepted) {
        closeRequested = true;
        return;
    }
    if (onTimeout_) onTimeout_();
}

}  // namespace kestrel::test
