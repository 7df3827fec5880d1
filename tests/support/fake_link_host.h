#pragma once
// A stand-in for the server in link engine tests: turns what the engine reports into the window
// states the server would set (linkConnected 6, linkDown 5 unless 14, linkFailed 14 with its
// ErrorMsg, a port failure 13 with the "Send error" warning for writes) and records them, and runs
// the server's two timer rules on an event loop: ComTimer (20 ms) calls the engine's port tick
// only while the state is above 4 and not 13 and bytes wait; PLPtimer calls the engine's time-out
// unless the state is 2.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/link_host.h"
#include "platform/event_loop.h"
#include "serial/port.h"
#include "server/window_state.h"

namespace kestrel::test {

class FakeLinkHost final : public LinkHost {
  public:
    FakeLinkHost(EventLoop& loop, Port& port, WindowState initialState = WindowState::WaitLink);

    // The engine's two entry points (kept as functions so that this helper needs no engine);
    // onComTimer returns the engine's OrganiserRequest as a number (-1 none, else the state).
    void connect(std::function<int()> onComTimer, std::function<void()> onTimeout) {
        onComTimer_ = std::move(onComTimer);
        onTimeout_ = std::move(onTimeout);
    }
    Timer& plpTimer() { return *plpTimer_; }
    Timer& comTimer() { return *comTimer_; }

    WindowState state() const { return state_; }
    void setState(WindowState newState);

    // LinkHost
    void linkConnected() override { setState(WindowState::Connect); }
    void linkDown() override {
        if (state_ != WindowState::LinkError) setState(WindowState::WaitLink);
    }
    void linkFailed(const std::string& text) override {
        setState(WindowState::LinkError);
        errorMsgs.push_back(text);
    }
    void linkRestored() override {
        if (state_ == WindowState::LinkError) setState(WindowState::WaitLink);
    }
    void portFailed(PortFailure kind, const Error& error) override;
    void setComTimerEnabled(bool on) override;

    // Recorded.
    std::vector<WindowState> states;
    std::vector<std::string> errorMsgs;
    std::vector<std::pair<std::string, std::string>> warnings;
    std::vector<PortFailure> failures;
    int comTicksDelivered = 0;  // ComTimer ticks that reached the engine
    bool closeRequested = false;

    // Runs inside setState (the state machine's reaction, e.g. stopping the engine on 4).
    std::function<void(WindowState)> onStateSet;

  private:
    void comTick();
    void plpTick();

    EventLoop& loop_;
    Port& port_;
    WindowState state_;
    std::unique_ptr<Timer> comTimer_;
    std::unique_ptr<Timer> plpTimer_;
    std::function<int()> onComTimer_;
    std::function<void()> onTimeout_;
};

}  // namespace kestrel::test
