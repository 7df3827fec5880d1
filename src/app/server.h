#pragma once
// The server: the link engine on the port, the dispatcher with every service behind it, the
// counters, and the program's state machine (the main window's `state`) without any text. The
// window, the headless program and the demo each drive one Server; what it shows and asks goes
// through a ServerPresenter.
//
// The server runs on the event loop it is given: a readable port wakes it at once, the 20 ms
// ComTimer tick runs only where a tick has work without bytes (state 13, a port without a
// descriptor), and queued output is handed to the port whenever its descriptor turns writable.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/transfer_progress.h"
#include "app/window_state.h"
#include "diag/trace_sink.h"
#include "link/link_host.h"
#include "link/plp_engine.h"
#include "platform/event_loop.h"
#include "serial/port.h"
#include "services/dispatcher.h"
#include "services/service_host.h"

namespace kestrel {

class TransferFile;

// The questions the state machine asks before it acts.
enum class Question {
    UserInterrupt,  // stop a running transfer?
    OnExit,         // the Organiser asked for EXIT: stop the server?
    OnShutdown,     // the Organiser asked for SHUTDOWN: end the program?
};

// The statistics counters.
enum class Counter { FilesReceived = 0, BytesReceived = 1, FilesSent = 2, BytesSent = 3 };

// What the server tells, and asks of, whoever shows it.
class ServerPresenter {
  public:
    virtual ~ServerPresenter() = default;
    // The Organiser asked for EXIT (state 3) or SHUTDOWN (state 2); called before the server
    // decides, for the window's OnExit reaction.
    virtual void organiserRequest(int newState) = 0;
    // Yes (true) or No.
    virtual bool ask(Question question) = 0;
    // The state changed from oldState to newState and the server has acted on it.
    virtual void stateChanged(int oldState, int newState) = 0;
    // The server could not start on its port (result InUse, Missing or Error).
    virtual void startFailed(PortResult result, const Error& error) = 0;
    // A warning with two lines (ShowWarning).
    virtual void warning(const std::string& line1, const std::string& line2) = 0;
    // The link engine's error text for display line 1 (ErrorMsg).
    virtual void errorMessage(const std::string& text) = 0;
    // The file being transferred (CurrentFile); empty when none.
    virtual void currentFileChanged(const std::string& path) = 0;
    virtual void counterChanged(Counter which, int64_t value) = 0;
    // The accepted SHUTDOWN's delay ran out: the program should close now.
    virtual void closeRequested() = 0;
    // The device of the running server went away; the server waits for it to come back.
    virtual void deviceLost(const std::string& devicePath) { (void)devicePath; }
    // It came back and the server runs on it again.
    virtual void deviceBack(const std::string& devicePath) { (void)devicePath; }
    // A file is moving: bytes so far (every few bytes moved; the presenter paces its output).
    virtual void transferProgress(const TransferStatus& status) { (void)status; }
    // The file has moved as a whole, or its request ended.
    virtual void transferDone(const TransferStatus& status) { (void)status; }
};

class Server final : public LinkHost, public ServiceHost {
  public:
    // port, settings and trace must outlive the server.
    Server(EventLoop& loop, Port& port, const SettingsRecord& settings, TraceSink& trace);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void setPresenter(ServerPresenter* presenter) { presenter_ = presenter; }

    // The state machine: starts and stops the engine, answers the Organiser's EXIT and SHUTDOWN
    // by the OnExit settings. -1 changes nothing; setting 14 again runs it again.
    int state() const { return state_; }
    void setState(int newState);
    // Stops the engine without a state change (the close handling).
    void stopEngine();
    // When the device of the running server goes away (unplugged), wait for it to come back and
    // start again by itself (on by default).
    void setReconnect(bool on);
    bool waitingForDevice() const { return reconnectTimer_->enabled(); }
    // The last port failure was its device going away.
    bool deviceLost() const { return deviceLost_; }
    // True while the engine holds the port.
    bool running() const { return engine_.running(); }

    const std::string& CurrentFile() const { return currentFile_; }
    int64_t counter(Counter which) const { return counters_[static_cast<std::size_t>(which)]; }
    // The counters: mode 1 bytes received, 2 bytes sent, 3 files received, 4 files sent, 0 all
    // reset; other modes do nothing.
    void SetStats(int mode, int64_t count);

    PlpEngine& engine() { return engine_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    Port& port() { return port_; }

    // Loop events (public for the tests that drive them by hand).
    void onComTimer();
    void onPLPtimer();

    // LinkHost
    void linkConnected() override;
    void linkDown() override;
    void linkFailed(const std::string& text) override;
    void linkRestored() override;
    void portFailed(PortFailure kind, const Error& error) override;
    void setComTimerEnabled(bool on) override;

    // ServiceHost
    void SendFrame(FrameType type, const Bytes& payload) override {
        engine_.SendFrame(type, payload);
    }
    void fileOpened(const RequestFile& file) override;
    void bytesMoved(Direction direction, int64_t count) override;
    void requestBytesMoved(Direction direction, int64_t count) override;
    void fileDone(Direction direction) override;
    void fileFinished() override { endTransfer(true); }
    void fileClosed() override;
    void requestEnded() override;
    // The file shown on the display (CurrentFile).
    void setCurrentFile(const std::string& path);
    int DataFileType() const override { return settings_.DataFileType; }
    std::string DownloadPath() const override { return settings_.DownloadPath; }
    bool AllowOutsidePaths() const override { return settings_.AllowOutsidePaths; }
    void requestExit() override { engine_.setExitRequested(); }
    void requestShutdown() override { engine_.setShutdownRequested(); }
    void DebugTrace(const std::string& categories, const std::string& text) override {
        trace_.DebugTrace(categories, text);
    }

  private:
    // The state machine; ask false: a failed port stops without the UserInterrupt question.
    void applyState(int newState, bool ask);
    void checkDeviceBack();
    // The warning of a failing running port: "COM1: " and what went wrong with its device.
    std::string portProblem(const Error& error) const;
    // The file that was moving is done (completed), or was broken off.
    void endTransfer(bool completed);
    void registerServices();
    // After every event: the watches and ticks the port and the state call for.
    void updatePortWatch();

    EventLoop& loop_;
    Port& port_;
    const SettingsRecord& settings_;
    TraceSink& trace_;
    ServerPresenter* presenter_ = nullptr;

    std::unique_ptr<Timer> comTimer_;
    std::unique_ptr<Timer> plpTimer_;
    std::unique_ptr<Timer> flushTimer_;      // the port's write stall check while output waits
    std::unique_ptr<Timer> reconnectTimer_;  // looks for a lost device once a second
    std::unique_ptr<FdWatch> readWatch_;
    std::unique_ptr<FdWatch> writeWatch_;
    int watchedFd_ = -1;
    bool comTimerEnabled_ = false;
    bool reconnect_ = true;
    bool deviceLost_ = false;   // the port failed because its device went away
    bool quietStart_ = false;   // a start attempt of the reconnect watch: failures are expected
    std::string lastMismatch_;  // the other device last found where the lost one was

    Dispatcher dispatcher_;
    PlpEngine engine_;
    std::unique_ptr<TransferFile> transferFile_;  // the one open file of FTRAN, FILE and BOOT
    std::vector<std::unique_ptr<Service>> services_;

    int state_ = kStateInitial;
    std::string currentFile_;
    std::optional<TransferStatus> transfer_;
    int64_t transferStartMs_ = 0;
    std::array<int64_t, 4> counters_{};
};

}  // namespace kestrel
