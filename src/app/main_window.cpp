#include "app/main_window.h"

#include "common/organiser_names.h"
#include "platform/number_format.h"
#include "serial/port_text.h"

namespace kestrel {

std::string FormatCounter(Counter which, int64_t value) {
    const bool bytes = which == Counter::BytesReceived || which == Counter::BytesSent;
    if (bytes && value >= 1000000)
        return FormatFixed(static_cast<double>(value) / 1000000.0, 2) + "Mb";
    return FormatGrouped(value);
}

frmMain::frmMain(MainWindowDeps deps)
    : Presenter(deps.server),
      view_(deps.view),
      texts_(deps.texts),
      settings_(deps.settings),
      saveSettings_(std::move(deps.saveSettings)),
      storeDownloadPath_(std::move(deps.storeDownloadPath)),
      displayTimer_(deps.loop.createTimer()),
      display_(*displayTimer_,
               [this](int line, const std::string& text) { view_.setDisplayLine(line, text); }) {
    server_.setPresenter(this);
}

frmMain::~frmMain() {
    view_.closeQuestion();
    server_.setPresenter(nullptr);
}

void frmMain::Load() {
    ShowStats();
}

void frmMain::setDebugMode(bool on) {
    view_.setDebugLabelVisible(on);
}

void frmMain::Display(const std::string& line1, const std::string& line2) {
    display_.Display(line1, line2);
}

void frmMain::DisplayState(WindowState s) {
    const auto& pair = texts_.DisplayStrings[TextIndex(s)];
    Display(pair.line1, pair.line2);
}

void frmMain::windowReaction(WindowReaction how) {
    if (how == WindowReaction::Restore) {
        view_.restore();
    } else {
        view_.minimize();
    }
}

void frmMain::question(Question question) {
    const bool interrupt = question == Question::UserInterrupt;
    if (!interrupt) view_.bringToFront();
    const std::string& text = interrupt                      ? texts_.ErrorMessages[4]
                              : question == Question::OnExit ? texts_.OnExitAskText
                                                             : texts_.OnShutdownAskText;
    view_.openQuestion("Kestrel", text, interrupt ? MsgIcon::Exclamation : MsgIcon::Question,
                       interrupt, [this, question](bool yes) { server_.answer(question, yes); });
}

void frmMain::stateChanged(WindowState oldState, WindowState newState) {
    if (newState == WindowState::NoPort) {
        view_.setStartStopEnabled(false);
        startStopEnabled_ = false;
        view_.setSetupEnabled(true);
        if (view_.isVisible()) view_.focusSetup();
    } else {
        view_.setStartStopEnabled(true);
        startStopEnabled_ = true;
        if (newState == WindowState::CommError) {
            // Only the display changes; the next ComTimer tick stops the server.
        } else if (!Running(newState)) {
            // Only once stopped: after No to the question the server runs on, and Setup's port
            // probe must not touch its port.
            view_.setDeviceText({});
            view_.setSetupEnabled(true);
            if (view_.isVisible()) view_.focusStartStop();
            view_.setStartStopCaption("Start");
        } else if (Running(oldState)) {
            if (newState == WindowState::WaitLink || newState == WindowState::Connect) {
                if (settings_.AutoHide) view_.minimize();
            } else if (settings_.AutoPopup) {
                view_.restore();
                view_.bringToFront();
            }
        } else {
            if (settings_.AutoHide) view_.minimize();
            const Port& port = server_.port();
            const std::string device = port.DevicePath();
            // "COM33 = /dev/ttyUSB0"; a --device path alone, as it has no number.
            view_.setDeviceText(NumberNamesDevice(port.CommPort(), device, settings_.Ports)
                                    ? PortWithDevice(port.CommPort(), device)
                                    : device);
            view_.setSetupEnabled(false);
            view_.setStartStopCaption("Stop");
            if (view_.isVisible()) view_.focusStartStop();
        }
    }

    if (oldState == WindowState::Initial && newState == WindowState::Offline) {
        DisplayState(WindowState::Initial);
    } else if (newState != WindowState::ShutdownAccepted) {
        DisplayState(newState);
    }
    UpdateMinimizedCaption();
}

void frmMain::UpdateMinimizedCaption() {
    if (!view_.isMinimized()) return;
    const auto& pair = texts_.DisplayStrings[TextIndex(state())];
    view_.setCaption("Kestrel - " + TrimBlanks(pair.line1) + " " + TrimBlanks(pair.line2));
}

void frmMain::onResize() {
    if (view_.isMinimized()) {
        UpdateMinimizedCaption();
    } else {
        if (startStopEnabled_) view_.focusStartStop();
        view_.setCaption("Kestrel");
    }
}

void frmMain::currentFileChanged(const std::string& path, WindowState s) {
    if (s == WindowState::FileAccess || s == WindowState::Upload || s == WindowState::Downld) {
        // The display shows the Organiser's characters, one a byte: a UTF-8 name goes back to them.
        Display("", CenterInWidth(DisplayBytesOf(FileNameOf(path)), 16, ' '));
    }
}

void frmMain::setErrorMsg(const std::string& text) {
    if (text.empty()) return;
    Display(text, "");
    errorMsg_ = text;
}

void frmMain::counterChanged(Counter which, int64_t value) {
    view_.setCounter(static_cast<int>(which), FormatCounter(which, value));
}

void frmMain::ShowClear() {
    view_.setWarningVisible(false);
    for (int i = 1; i <= 3; ++i) view_.setBottomVisible(i, false);
}

void frmMain::ShowStats() {
    view_.setStatsVisible(true);
}

void frmMain::ShowText(const std::string& line1, const std::string& line2,
                       const std::string& line3) {
    view_.setBottomText(1, line1);
    view_.setBottomText(2, line2);
    view_.setBottomText(3, line3);
    view_.setBottomWrap(line3.empty());
    view_.setBottomAlign(TextAlign::Center);
    for (int i = 1; i <= 3; ++i) view_.setBottomVisible(i, true);
    view_.setWarningVisible(false);
}

void frmMain::deviceLost(const std::string&) {
    // Not "Server offline / Click Start!": the server waits for the device, and Stop ends that.
    Display(kDeviceLostLine1, kDeviceLostLine2);
    // A start that failed keeps its reason before the wait (a bridge's "nothing listens at ...").
    ShowWarning(warning1_, warning2_.empty() ? std::string(kDeviceWaitText)
                                             : warning2_ + ". " + kDeviceWaitText);
    view_.setStartStopCaption("Stop");
    view_.setSetupEnabled(false);
}

void frmMain::waitEnded() {
    const std::string reason =
        warning2_.substr(0, warning2_.find(std::string(". ") + kDeviceWaitText));
    ShowWarning(warning1_, reason == kDeviceWaitText ? std::string() : reason);
    DisplayState(WindowState::Offline);
    view_.setStartStopCaption("Start");
    view_.setSetupEnabled(true);
}

void frmMain::deviceBack(const std::string&) {
    ShowClear();  // the loss's warning is over
}

void frmMain::ShowWarning(const std::string& line1, const std::string& line2) {
    warning1_ = line1;
    warning2_ = line2;
    view_.setWarningVisible(true);
    view_.setBottomVisible(1, false);
    view_.setBottomText(2, line1);
    view_.setBottomText(3, line2);
    view_.setBottomWrap(line2.empty());
    view_.setBottomAlign(TextAlign::Left);
    view_.setBottomVisible(2, true);
    view_.setBottomVisible(3, true);
}

void frmMain::transferProgress(const TransferStatus& status) {
    view_.setProgress(true, status.percent().value_or(-1), ProgressText(status));
}

void frmMain::transferDone(const TransferStatus&) {
    view_.setProgress(false, -1, {});
}

void frmMain::pbStartStop_Click() {
    if (server_.startable()) {
        ShowClear();
        server_.start();
    } else {
        server_.stop();
    }
}

void frmMain::pbSetup_Click() {
    view_.showSetupDialog([this] {
        ShowClear();
        view_.setStartStopEnabled(true);
        startStopEnabled_ = true;
        server_.setupDone();
    });
}

void frmMain::pbFolder_Click() {
    view_.pickFolder("Kestrel - " + texts_.FolderCaption, texts_.DownloadPathPrompt,
                     settings_.DownloadPath, [this](const std::string& path) {
                         if (!path.empty()) {
                             settings_.DownloadPath = path;
                             if (storeDownloadPath_) storeDownloadPath_(path);
                         }
                         if (startStopEnabled_) view_.focusStartStop();
                     });
}

void frmMain::pbHide_Click() {
    view_.minimize();
}

void frmMain::pbShutDown_Click() {
    if (QueryClose(CloseReason::User)) view_.closeWindow();
}

void frmMain::lblDebug_Click() {
    view_.toggleDebugWindow();
}

void frmMain::finishClose(bool save) {
    view_.closeQuestion();
    // The window saves its position itself once this has run (the headless view has none).
    if (save && saveSettings_) saveSettings_();
    view_.unloadDebugWindow();
}

}  // namespace kestrel
