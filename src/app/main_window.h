#pragma once
// The main window's logic without widgets: the program's state machine, the display, the
// counters, the port probe, the three timers, the buttons and the close handling. It owns the
// link engine and the dispatcher and is the host both of them report to. Widgets live behind
// MainView; the Qt window and the headless program each implement it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/display.h"
#include "app/main_view.h"
#include "app/settings.h"
#include "app/texts.h"
#include "diag/trace_sink.h"
#include "link/link_host.h"
#include "link/plp_engine.h"
#include "platform/event_loop.h"
#include "serial/port.h"
#include "services/dispatcher.h"
#include "services/service_host.h"

namespace kestrel {

// Why the window is asked to close.
enum class CloseReason {
    User,            // Shut Down button, close box, accepted SHUTDOWN
    SystemShutdown,  // session end or a task manager: no question, nothing saved
    Signal,          // SIGINT/SIGTERM in headless mode: no question, settings saved
};

struct MainWindowDeps {
    EventLoop& loop;
    MainView& view;
    Port& oComm;
    Texts& texts;
    SettingsRecord& settings;
    TraceSink& trace;
    // Waits up to ms for the probed port to answer; the default polls the port's descriptor.
    std::function<void(Port&, int ms)> probeWait;
    // Writes the settings back (close handling); the default is SaveSettings.
    std::function<void()> saveSettings;
    // Stores a newly picked download folder in the INI file at once.
    std::function<void(const std::string& path)> storeDownloadPath;
};

class frmMain final : public LinkHost, public ServiceHost {
public:
    explicit frmMain(MainWindowDeps deps);
    ~frmMain() override;

    // Window load event: ComTimer at 20 ms, statistics shown.
    void Load();

    // state: the state machine.
    int state() const override { return state_; }
    void setState(int newState) override;

    const std::string& CurrentFile() const { return currentFile_; }
    void setCurrentFile(const std::string& path) override;
    const std::string& ErrorMsg() const { return errorMsg_; }
    void setErrorMsg(const std::string& text) override;

    void setDebugMode(bool on);
    int16_t checkPort(int16_t thePort, int chkMode);
    void Display(const std::string& line1, const std::string& line2);
    void SetStats(int mode, int count) override;
    void ShowClear();
    void ShowStats();
    void ShowText(const std::string& line1, const std::string& line2, const std::string& line3);
    void ShowWarning(const std::string& line1, const std::string& line2) override;

    // Timer and window events.
    void onComTimer();
    void onPLPtimer();
    void onResize();
    // Buttons and the debug label.
    void pbStartStop_Click();
    void pbSetup_Click();
    void pbFolder_Click();
    void pbHide_Click();
    void pbShutDown_Click();
    void lblDebug_Click();
    // Close handling; false when the user cancelled the close.
    bool QueryClose(CloseReason reason);
    bool closed() const { return closed_; }

    // LinkHost
    void setComTimerEnabled(bool on) override;
    void processPendingEvents() override { loop_.processPendingEvents(); }
    // ServiceHost
    void SendFrame(int type, const Bytes& payload) override { engine_.SendFrame(type, payload); }
    int DataFileType() const override { return settings_.DataFileType; }
    std::string DownloadPath() const override { return settings_.DownloadPath; }
    bool AllowOutsidePaths() const override { return settings_.AllowOutsidePaths; }
    void requestExit() override { engine_.setExitRequested(); }
    void requestShutdown() override { engine_.setShutdownRequested(); }
    void DebugTrace(const std::string& categories, const std::string& text) override {
        trace_.DebugTrace(categories, text);
    }

    PlpEngine& engine() { return engine_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    Port& port() { return oComm_; }
    SettingsRecord& settings() { return settings_; }
    const Texts& texts() const { return texts_; }
    // The result of the last server start (1 started; 4, 5, 6 failures); 0 before any.
    int lastStartResult() const { return lastStartResult_; }
    // Counters: 0 files received, 1 bytes received, 2 files sent, 3 bytes sent.
    int64_t counter(int which) const { return counters_[which]; }
    // Called after every state change that took effect (headless mode ends on some).
    std::function<void(int oldState, int newState)> onStateChanged;

private:
    void UpdateMinimizedCaption();
    void DisplayState(int s);
    std::string FormatCounter(int which) const;
    void updatePortWatch();

    EventLoop& loop_;
    MainView& view_;
    Port& oComm_;
    Texts& texts_;
    SettingsRecord& settings_;
    TraceSink& trace_;
    std::function<void(Port&, int)> probeWait_;
    std::function<void()> saveSettings_;
    std::function<void(const std::string&)> storeDownloadPath_;

    // ComTimer: its 20 ms tick runs only where no early wake-up can stand in (updatePortWatch).
    std::unique_ptr<Timer> comTimer_;
    std::unique_ptr<Timer> plpTimer_;
    std::unique_ptr<Timer> displayTimer_;
    std::unique_ptr<FdWatch> portWatch_;
    int watchedFd_ = -1;
    bool comTimerEnabled_ = false;
    bool startStopEnabled_ = false;

    DisplayModel display_;
    Dispatcher dispatcher_;
    PlpEngine engine_;

    int state_ = kStateInitial;
    std::string currentFile_;
    std::string errorMsg_;
    std::array<int64_t, 4> counters_{};
    int lastStartResult_ = 0;
    bool closed_ = false;
};

}  // namespace kestrel
