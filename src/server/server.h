#pragma once
// The server: the link engine on the port, the dispatcher with every service behind it, the
// counters, and the program's state machine (the main window's `state`) without any text. It
// makes every decision: start, stop, close, the first state, the reactions to EXIT and SHUTDOWN.
// The window, the headless program and the demo each drive one Server with commands (start,
// stop, close, answer) and show what it tells their ServerPresenter; questions are answered later,
// so that nothing ever waits inside the server's handling of an event.
//
// The server runs on the event loop it is given: a readable port wakes it at once, the 20 ms
// ComTimer tick runs only where a tick has work without bytes (state 13, a port without a
// descriptor), and queued output is handed to the port whenever its descriptor turns writable.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/trace_sink.h"
#include "diag/transfer_journal.h"
#include "link/link_host.h"
#include "link/plp_engine.h"
#include "platform/child_process.h"
#include "platform/event_loop.h"
#include "serial/port.h"
#include "server/settings_record.h"
#include "server/transfer_progress.h"
#include "server/window_state.h"
#include "services/dispatcher.h"
#include "services/program_relay.h"
#include "services/service_host.h"

namespace kestrel {

class TransferFile;

// The questions the server asks before it acts. They are answered later (Server::answer), never
// while the server waits.
enum class Question {
    UserInterrupt,  // stop a running transfer?
    OnExit,         // the Organiser asked for EXIT: stop the server?
    OnShutdown,     // the Organiser asked for SHUTDOWN: end the program?
};

// The statistics counters.
enum class Counter { FilesReceived = 0, BytesReceived = 1, FilesSent = 2, BytesSent = 3 };

// Why the program is asked to close.
enum class CloseReason {
    User,            // Shut Down button, close box
    SystemShutdown,  // session end or a task manager: no question, nothing saved
    Unattended,      // SIGINT/SIGTERM or the headless program's own end: no question, saved
};

// What close() decided.
enum class CloseStep {
    Close,               // the server has stopped: close now and write the settings back
    CloseWithoutSaving,  // the same, but nothing is saved
    Asked,               // a question is open; Yes brings closeRequested()
};

// How the window reacts to the Organiser's EXIT or SHUTDOWN (the OnExit settings).
enum class WindowReaction { Restore, Minimize };

// What the server tells whoever shows it. Every call comes through the event loop after the
// server's handling of the event that caused it has returned (EventLoop::post), so a presenter
// may send commands from any of them.
class ServerPresenter {
  public:
    virtual ~ServerPresenter() = default;
    // The Organiser asked for EXIT or SHUTDOWN and the OnExit settings want the window moved.
    virtual void windowReaction(WindowReaction how) = 0;
    // A question to show without waiting for it; the answer goes to Server::answer. A new
    // question replaces one still open (its answer would be dropped).
    virtual void question(Question question) = 0;
    // The state changed from oldState to newState and the server has acted on it.
    virtual void stateChanged(WindowState oldState, WindowState newState) = 0;
    // The server could not start on its port (result InUse, Missing or Error).
    virtual void startFailed(PortResult result, const Error& error) = 0;
    // A warning with two lines (ShowWarning).
    virtual void warning(const std::string& line1, const std::string& line2) = 0;
    // The link engine's error text for display line 1 (ErrorMsg).
    virtual void errorMessage(const std::string& text) = 0;
    // The file being transferred (CurrentFile), empty when none; state is the server's state
    // when it was set.
    virtual void currentFileChanged(const std::string& path, WindowState state) = 0;
    virtual void counterChanged(Counter which, int64_t value) = 0;
    // The server has decided that the program closes now (an accepted SHUTDOWN's delay ran out,
    // or Yes to the close's question): the settings are written back and the window closes.
    virtual void closeRequested() = 0;
    // The running server's port carries bytes now: at once after the start for a device, once
    // the connection is made for a network bridge.
    virtual void portReady() {}
    // The device of the running server went away; the server waits for it to come back.
    virtual void deviceLost(const std::string& devicePath) { (void)devicePath; }
    // The wait for a lost device was ended by Stop: the server stays Offline.
    virtual void waitEnded() {}
    // It came back and the server runs on it again.
    virtual void deviceBack(const std::string& devicePath) { (void)devicePath; }
    // A file is moving: bytes so far (every few bytes moved; the presenter paces its output).
    virtual void transferProgress(const TransferStatus& status) { (void)status; }
    // The file has moved as a whole, or its request ended.
    virtual void transferDone(const TransferStatus& status) { (void)status; }
    // A transfer ended, as the journal records it (also one that was refused).
    virtual void transferLogged(const JournalEntry& entry) { (void)entry; }
    // A line about one of the user's service programs: started, ended, its standard error.
    virtual void serviceLog(const std::string& text) { (void)text; }
};

class Server final : public LinkHost, public ServiceHost, public ProgramHost {
  public:
    // port, settings and trace must outlive the server.
    Server(EventLoop& loop, Port& port, const SettingsRecord& settings, TraceSink& trace);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void setPresenter(ServerPresenter* presenter) { presenter_ = presenter; }
    // The user's own services, routed after the built-in ones (once, at start-up), and the time
    // their programs may take for a reply.
    void setServicePrograms(const std::vector<ServiceProgram>& programs, int replyTimeoutMs);
    ProgramRelay& programRelay() { return *relay_; }

    // Commands of the presenters.
    // The first state after start-up: NoPort without a port; otherwise the server starts when
    // AutoStart or startNow says so, else Offline (the Welcome text).
    void begin(bool havePort, bool startNow);
    // Start (from a stopped state); nothing while the server runs.
    void start();
    // Stop; asks first while something is going on (state 6 and above but 13). From NoPort it
    // only leaves NoPort for Offline; while a lost device is waited for, it ends the wait.
    void stop();
    // Whether Start/Stop starts the server now (Offline, OnExit) rather than stopping it.
    bool startable() const;
    // The setup dialog was closed: the server starts when AutoStart is set.
    void setupDone();
    // The close handling: stops the server (asking first for a close by the user while a
    // transfer runs) and says whether the program may close now.
    CloseStep close(CloseReason reason);
    // The answer to the open question. It is acted on only while the server is still in the state
    // the question was asked in and the question is still the open one; otherwise it is dropped
    // (the trace says so).
    void answer(Question question, bool yes);
    // The question waiting for its answer, if any.
    std::optional<Question> openQuestion() const;

    // The state machine, as the link, the services and the Organiser's requests drive it:
    // starts and stops the engine, answers EXIT (3) and SHUTDOWN (2) by the OnExit settings;
    // setting 14 again runs it again.
    WindowState state() const { return state_; }
    void setState(WindowState newState);
    // When the device of the running server goes away (unplugged), wait for it to come back and
    // start again by itself (on by default).
    void setReconnect(bool on);
    // A device or bridge that is not there when the server starts (missing, refused, unknown
    // name, no answer) is waited for in the same way (off by default: the start fails).
    void setWaitAtStart(bool on) { waitAtStart_ = on; }
    bool waitingForDevice() const { return reconnectTimer_->enabled(); }
    // The last port failure was its device going away.
    bool deviceLost() const { return deviceLost_; }
    // True while the engine holds the port.
    bool running() const { return engine_.running(); }

    const std::string& CurrentFile() const { return currentFile_; }
    int64_t counter(Counter which) const { return counters_[static_cast<std::size_t>(which)]; }
    // Adds n to a counter.
    void add(Counter which, int64_t n);

    PlpEngine& engine() { return engine_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    Port& port() { return port_; }

    // Loop events (public for the tests that drive them by hand): the tick, and the port's
    // descriptor turning readable.
    void onComTimer();
    void onReadable();
    void onPLPtimer();

    // LinkHost
    void linkConnected() override;
    void linkDown() override;
    void linkFailed(const std::string& text) override;
    void linkRestored() override;
    void portFailed(PortFailure kind, const Error& error) override;
    void setComTimerEnabled(bool on) override;

    // The transfer journal; it writes no file until it is given one (the program gives it the
    // state folder's transfers.log).
    TransferJournal& journal() { return journal_; }

    // ServiceHost
    void SendFrame(FrameType type, const Bytes& payload) override;
    void fileOpened(const RequestFile& file) override;
    void fileRefused(const RequestFile& file, int reason) override;
    void bytesMoved(Direction direction, int64_t count) override;
    void requestBytesMoved(Direction direction, int64_t count) override;
    void fileDone(Direction direction) override;
    void fileFinished() override;
    void fileClosed() override;
    void requestEnded() override;
    // The file shown on the display (CurrentFile).
    void setCurrentFile(const std::string& path);
    int DataFileType() const override { return settings_.DataFileType; }
    std::string DownloadPath() const override { return settings_.DownloadPath; }
    bool AllowOutsidePaths() const override { return settings_.AllowOutsidePaths; }
    int KeepVersions() const override { return settings_.KeepVersions; }
    void requestExit() override { engine_.setExitRequested(); }
    void requestShutdown() override { engine_.setShutdownRequested(); }
    void DebugTrace(const std::string& categories, const std::string& text) override {
        trace_.DebugTrace(categories, text);
    }

    // ProgramHost
    void endRequest(uint8_t reason) override;
    void programLog(const std::string& text) override;
    void programWarning(const std::string& line1, const std::string& line2) override;

  private:
    // The state machine; mayAsk false: no UserInterrupt question (a failed port, a Yes already
    // given).
    void transition(WindowState newState, bool mayAsk);
    // EXIT (3) or SHUTDOWN (2) from the Organiser, by the OnExit settings.
    void organiserRequest(WindowState newState);
    // Opens a question asked in the current state; target is the state a Yes to UserInterrupt
    // goes to, closing that it closes the program instead.
    void ask(Question question, WindowState target = WindowState::Offline, bool closing = false);
    // Opens the port and starts the engine; the port's result, nothing shown.
    PortResult startEngine();
    // Stops the engine without a state change (the close handling).
    void stopEngine();
    void checkDeviceBack();
    // One receive pass of the engine and what the Organiser asked for in it.
    void receive();
    // The warning of a failing running port: "COM1: " and what went wrong with its device.
    std::string portProblem(const Error& error) const;
    // Sets deviceLost_ for a failure of the running port; true when it was in fact a start that
    // failed (a network bridge not reached once since the server was started by hand).
    bool judgeFailure(const Error& error);
    // That start failure, told once for the write and the read that both meet it.
    void tellStartFailure(const Error& error);
    // A warning the port has for the user (a bridge that does not speak RFC 2217).
    void relayPortNotice();
    // The file that was moving is done (completed), or was broken off.
    void endTransfer(bool completed);
    // With ReadableCopies: the readable copy of the file last received whole, once its service
    // has closed it (at the next file or the end of the request), written after this event's
    // handling. A file its converter refuses is a warning; one with no readable form gets none.
    void writeDueCopy();
    void registerServices();
    // After every event: the watches and ticks the port and the state call for.
    void updatePortWatch();
    // Tells the presenter through the loop, once the handler now running has returned.
    void notify(std::function<void(ServerPresenter&)> call);

    struct OpenQuestion {
        Question question;
        WindowState askedIn;
        WindowState target;
        bool closing;
    };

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
    bool deviceLost_ = false;  // the port failed because its device went away
    bool waitAtStart_ = false;
    bool cameBack_ = false;  // the engine runs again after a loss (started by the watch)
    bool startFailureTold_ = false;
    bool portAnnounced_ = false;  // portReady was told for this start
    std::string lastMismatch_;    // the other device last found where the lost one was
    std::optional<OpenQuestion> question_;
    // Posted calls check it: a server gone before they run tells nobody.
    std::shared_ptr<char> alive_ = std::make_shared<char>();

    Dispatcher dispatcher_;
    PlpEngine engine_;
    std::unique_ptr<TransferFile> transferFile_;  // the one open file of FTRAN, FILE and BOOT
    std::vector<std::unique_ptr<Service>> services_;
    SpawnLauncher launcher_;
    std::unique_ptr<ProgramRelay> relay_;  // before the services that route to it go

    WindowState state_ = WindowState::Initial;
    std::string currentFile_;
    std::optional<TransferStatus> transfer_;
    TransferJournal journal_;
    std::string copyDue_;  // a file received whole, still to be copied readably
    int64_t transferStartMs_ = 0;
    std::array<int64_t, 4> counters_{};
};

}  // namespace kestrel
