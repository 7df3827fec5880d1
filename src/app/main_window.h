#pragma once
// The main window's logic without widgets: the presenter of the server. It shows the state's
// text on the display imitation, the counters, the warnings and the file being moved; it shows
// the server's questions (without waiting) and passes the answers back; its buttons and the close
// box become the server's commands. Widgets live behind MainView; the Qt window and the headless
// program each implement it. The server itself (engine, services, state machine and every
// decision) is a Server the window is given.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/display.h"
#include "app/main_view.h"
#include "app/presenter.h"
#include "app/settings.h"
#include "app/texts.h"
#include "platform/event_loop.h"
#include "server/server.h"

namespace kestrel {

// While a lost device is waited for: the display's two lines and the message under the warning.
inline constexpr const char* kDeviceLostLine1 = "Device lost";
inline constexpr const char* kDeviceLostLine2 = "Waiting for it";
inline constexpr const char* kDeviceWaitText = "Waiting for it to come back: Stop ends the wait";

using MainWindowDeps = PresenterDeps;

class frmMain final : public Presenter {
  public:
    explicit frmMain(MainWindowDeps deps);
    ~frmMain() override;

    // Window load event: the statistics are shown.
    void Load() override;

    // The program's state is the server's.
    WindowState state() const { return server_.state(); }

    const std::string& CurrentFile() const { return server_.CurrentFile(); }
    const std::string& ErrorMsg() const { return errorMsg_; }
    void setErrorMsg(const std::string& text);

    void setDebugMode(bool on) override;
    void Display(const std::string& line1, const std::string& line2);
    void ShowClear() override;
    void ShowStats();
    void ShowText(const std::string& line1, const std::string& line2, const std::string& line3);
    void ShowWarning(const std::string& line1, const std::string& line2) override;

    // Window events.
    void onResize();
    // Buttons and the debug label.
    void pbStartStop_Click();
    void pbSetup_Click();
    void pbFolder_Click();
    void pbHide_Click();
    void pbShutDown_Click();
    void lblDebug_Click();

    // ServerPresenter
    void windowReaction(WindowReaction how) override;
    void question(Question question) override;
    void stateChanged(WindowState oldState, WindowState newState) override;
    void startFailed(PortResult result, const Error& error) override {
        showStartFailure(texts_, settings_.Ports, server_.port(), result, error);
    }
    void warning(const std::string& line1, const std::string& line2) override {
        ShowWarning(line1, line2);
    }
    void errorMessage(const std::string& text) override { setErrorMsg(text); }
    void currentFileChanged(const std::string& path, WindowState state) override;
    void counterChanged(Counter which, int64_t value) override;
    void deviceLost(const std::string& devicePath) override;
    void waitEnded() override;
    void deviceBack(const std::string& devicePath) override;
    void transferProgress(const TransferStatus& status) override;
    void transferDone(const TransferStatus& status) override;
    void transferLogged(const JournalEntry& entry) override { view_.addTransfer(entry); }

    Server& server() { return server_; }
    SettingsRecord& settings() { return settings_; }
    const Texts& texts() const { return texts_; }

  private:
    void finishClose(bool save) override;
    void closeView() override { view_.closeWindow(); }
    void UpdateMinimizedCaption();
    void DisplayState(WindowState s);

    MainView& view_;
    Texts& texts_;
    SettingsRecord& settings_;
    std::function<void()> saveSettings_;
    std::function<void(const std::string&)> storeDownloadPath_;

    std::unique_ptr<Timer> displayTimer_;
    DisplayModel display_;
    std::string errorMsg_;
    // The last warning's lines (a lost device's, while it is waited for).
    std::string warning1_, warning2_;
    bool startStopEnabled_ = false;
};

// The text of a counter as the window shows it: "#,0", and for bytes from 1,000,000 on the count
// in millions with two decimals and "Mb", in the user's number format.
[[nodiscard]] std::string FormatCounter(Counter which, int64_t value);

}  // namespace kestrel
