#include "app/headless.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/headless_presenter.h"
#include "app/headless_view.h"
#include "platform/journal.h"
#include "platform/poll_event_loop.h"
#include "server/port_name.h"

namespace kestrel {

namespace {

// SIGINT and SIGTERM arrive as readable events on a descriptor, so that they are handled by the
// loop between two events rather than in the middle of one.
class SignalWatch {
  public:
    SignalWatch() {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGINT);
        sigaddset(&mask_, SIGTERM);
        sigprocmask(SIG_BLOCK, &mask_, &old_);
        fd_ = signalfd(-1, &mask_, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~SignalWatch() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    int fd() const { return fd_; }
    void drain() const {
        signalfd_siginfo info;
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

  private:
    sigset_t mask_{};
    sigset_t old_{};
    int fd_ = -1;
};

}  // namespace

int RunHeadless(const HeadlessOptions& options, std::FILE* out, std::FILE* err) {
    PollEventLoop loop;
    HeadlessView view(err);
    const LogStream errLog(err);
    SignalWatch signals;

    AppOptions appOptions = options.app;
    appOptions.startServer = true;
    HeadlessPresenter* presenter = nullptr;
    Application app(loop, view, appOptions, [&](PresenterDeps deps) {
        auto p = std::make_unique<HeadlessPresenter>(std::move(deps), out, err);
        presenter = p.get();
        return p;
    });
    app.server().setReconnect(!options.once);
    if (options.trace) {
        app.setTraceOutput(
            [errLog](const std::string& line) { errLog.line(LogLevel::Debug, "trace: " + line); });
    }

    // The silent-line diagnostic, printed once.
    bool lineWarned = false;
    app.lineWatch().setListener([&](bool warning) {
        if (!warning || lineWarned) return;
        lineWarned = true;
        errLog.line(LogLevel::Warning,
                    std::string("Warning: ") + kLineWatchLine1 + " " + kLineWatchLine2);
    });

    int status = kExitOk;
    Server& server = app.server();
    view.onClose = [&loop, &status] { loop.quit(status); };
    // Presenters hear of a state change after the server's handler has returned, so the run
    // can end from here.
    auto endWith = [&](int code) {
        status = code;
        if (presenter->QueryClose(CloseReason::Unattended)) view.closeWindow();
    };
    presenter->onStateChanged = [&](WindowState oldState, WindowState newState) {
        if (newState == WindowState::OnExit) {
            endWith(kExitOk);  // nothing can start the server again without a window
        } else if (newState == WindowState::CommError) {
            // A window would wait for the user to press Stop; here nobody can. A lost device
            // is waited for instead (it goes Offline on the next tick).
            if (options.once || !server.deviceLost()) endWith(kExitPortFailed);
        } else if (newState == WindowState::Offline && Running(oldState) &&
                   !server.waitingForDevice()) {
            endWith(kExitPortFailed);  // the port failed under the running server
        }
    };

    if (!app.Main()) return kExitStartupFailed;
    // No port found (NoPort) or the start failed (Offline): the server is not running, and
    // unless it waits for the device to turn up, nothing will start it.
    if (!Running(server.state()) && !server.waitingForDevice()) {
        // What start-up had to say (the failed start's warning) is printed first.
        loop.post([&loop] { loop.quit(kExitPortFailed); });
        loop.run();
        presenter->QueryClose(CloseReason::Unattended);
        return kExitPortFailed;
    }
    if (view.closed()) return status;

    std::unique_ptr<FdWatch> signalWatch;
    if (signals.fd() >= 0) {
        signalWatch = loop.watchReadable(signals.fd(), [&] {
            signals.drain();
            status = kExitOk;
            if (presenter->QueryClose(CloseReason::Unattended)) view.closeWindow();
        });
    }
    // A service of Type=notify is started once its port is open (a bridge may still connect), or
    // once it waits for a device that is not there yet (--wait).
    const std::string port = PortName(server.port(), app.settings().Ports);
    (void)NotifyServiceManager(server.waitingForDevice()
                                   ? "READY=1\nSTATUS=waiting for " + server.port().DevicePath()
                                   : "READY=1\nSTATUS=" + port + " open, the server runs");
    loop.run();
    (void)NotifyServiceManager("STOPPING=1");
    LogStream(out).line(LogLevel::Info, "Kestrel ended: " + presenter->summary());
    return status;
}

}  // namespace kestrel
