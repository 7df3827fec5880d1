#include "app/main_window.h"

#include <poll.h>

#include "platform/number_format.h"

namespace kestrel {

namespace {

constexpr int kComInterval = 20;
constexpr int kShutdownDelay = 500;
constexpr int kProbeSliceMs = 10;
constexpr int kProbeSlices = 25;  // 0.25 s for the modem to answer

void PollPortFor(Port& port, int ms) {
    const int fd = port.fd();
    if (fd < 0) {
        poll(nullptr, 0, ms);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, ms);
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

frmMain::frmMain(MainWindowDeps deps)
    : loop_(deps.loop),
      view_(deps.view),
      oComm_(deps.oComm),
      texts_(deps.texts),
      settings_(deps.settings),
      trace_(deps.trace),
      probeWait_(deps.probeWait ? std::move(deps.probeWait) : PollPortFor),
      saveSettings_(std::move(deps.saveSettings)),
      storeDownloadPath_(std::move(deps.storeDownloadPath)),
      comTimer_(loop_.createTimer()),
      plpTimer_(loop_.createTimer()),
      displayTimer_(loop_.createTimer()),
      display_(*displayTimer_, [this](int line, const std::string& text) { view_.setDisplayLine(line, text); }),
      dispatcher_(*this),
      engine_(*this, dispatcher_, trace_) {
    plpTimer_->setHandler([this] { onPLPtimer(); });
    comTimer_->setHandler([this] { onComTimer(); });
}

frmMain::~frmMain() = default;

void frmMain::Load() {
    comTimer_->setInterval(kComInterval);
    ShowStats();
}

void frmMain::setComTimerEnabled(bool on) {
    comTimerEnabled_ = on;
    updatePortWatch();
}

// A readable (or hung-up) port descriptor runs the ComTimer handler at once, so that a byte from
// the Organiser is answered without waiting for a tick and an idle server does not wake 50 times a
// second. The 20 ms tick itself is kept only where a tick has work without a byte arriving: in
// state 13 (which the next tick turns into 4) and for ports that have no descriptor.
void frmMain::updatePortWatch() {
    const int fd = oComm_.PortOpen() ? oComm_.fd() : -1;
    if (fd != watchedFd_) {
        portWatch_.reset();
        watchedFd_ = fd;
        if (fd >= 0) portWatch_ = loop_.watchReadable(fd, [this] { onComTimer(); });
    }
    if (portWatch_) portWatch_->setEnabled(comTimerEnabled_);
    comTimer_->setEnabled(comTimerEnabled_ && (fd < 0 || state_ == kStateCommError));
}

void frmMain::setDebugMode(bool on) { view_.setDebugLabelVisible(on); }

void frmMain::Display(const std::string& line1, const std::string& line2) { display_.Display(line1, line2); }

void frmMain::DisplayState(int s) {
    const auto& pair = texts_.DisplayStrings[s];
    Display(pair.line1, pair.line2);
}

void frmMain::setState(int NewState) {
    if (NewState == kStateNoChange) return;
    if (NewState == state_ && NewState != kStateLinkError) return;
    const int oldState = state_;

    if (NewState == kStateShutdownAccepted || NewState == kStateOnExit) {
        if (settings_.OnExitRestoreWin && !settings_.OnExitHideWin) {
            view_.restore();
        } else if (settings_.OnExitHideWin && !settings_.OnExitRestoreWin) {
            view_.minimize();
        }
        if (settings_.OnExitAskUser) {
            view_.bringToFront();
            const std::string& q =
                NewState == kStateOnExit ? texts_.OnExitAskText : texts_.OnShutdownAskText;
            if (view_.Show("Kestrel", q, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes) return;
        } else if (NewState == kStateOnExit ? !settings_.OnExitStopServer : !settings_.AllowShutdown) {
            return;
        }
    }

    if (NewState == kStateNoPort) {
        view_.setStartStopEnabled(false);
        startStopEnabled_ = false;
        view_.setSetupEnabled(true);
        if (view_.isVisible()) view_.focusSetup();
    } else {
        view_.setStartStopEnabled(true);
        startStopEnabled_ = true;
        if (NewState == kStateCommError) {
            // Only the display changes; the next ComTimer tick stops the server.
        } else if (NewState < kStateWaitLink) {
            if (state_ > kStateOffline) {
                if (state_ >= kStateConnect && state_ != kStateCommError && NewState != kStateOnExit) {
                    if (view_.Show("Kestrel", texts_.ErrorMessages[4], MsgIcon::Exclamation, MsgButtons::YesNo,
                                   true) != MsgResult::Yes) {
                        return;
                    }
                }
                engine_.PLP_stop();
            }
            // Only now: after No the server runs on, and Setup's port probe must not touch its port.
            view_.setSetupEnabled(true);
            if (view_.isVisible()) view_.focusStartStop();
            view_.setStartStopCaption("Start");
        } else if (state_ > kStateOffline) {
            if (NewState == kStateWaitLink || NewState == kStateConnect) {
                if (settings_.AutoHide) view_.minimize();
            } else if (settings_.AutoPopup) {
                view_.restore();
                view_.bringToFront();
            }
        } else {
            const int r = engine_.PLP_start(oComm_, *plpTimer_);
            lastStartResult_ = r;
            if (r > kPortFree) {
                const std::string line2 = r == kPortError ? oComm_.error().description : std::string();
                ShowWarning("Port COM" + std::to_string(oComm_.CommPort()) + " " + texts_.PortTexts[r], line2);
                state_ = kStateOffline;
                NewState = kStateOffline;
            } else {
                if (settings_.AutoHide) view_.minimize();
                view_.setSetupEnabled(false);
                view_.setStartStopCaption("Stop");
                if (view_.isVisible()) view_.focusStartStop();
            }
        }
    }

    if (state_ == kStateInitial && NewState == kStateOffline) {
        DisplayState(kStateInitial);
    } else if (NewState == kStateShutdownAccepted) {
        plpTimer_->arm(kShutdownDelay);
    } else {
        DisplayState(NewState);
    }
    state_ = NewState;
    UpdateMinimizedCaption();
    updatePortWatch();
    if (onStateChanged) onStateChanged(oldState, NewState);
}

void frmMain::UpdateMinimizedCaption() {
    if (!view_.isMinimized()) return;
    const auto& pair = texts_.DisplayStrings[state_];
    view_.setCaption("Kestrel - " + Trim(pair.line1) + " " + Trim(pair.line2));
}

void frmMain::onResize() {
    if (view_.isMinimized()) {
        UpdateMinimizedCaption();
    } else {
        if (startStopEnabled_) view_.focusStartStop();
        view_.setCaption("Kestrel");
    }
}

void frmMain::setCurrentFile(const std::string& path) {
    currentFile_ = path;
    if (state_ == kStateFileAccess || state_ == kStateUpload || state_ == kStateDownld) {
        const auto slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        Display("", CenterInWidth(name, 16, ' '));
    }
}

void frmMain::setErrorMsg(const std::string& text) {
    if (text.empty()) return;
    Display(text, "");
    errorMsg_ = text;
}

int16_t frmMain::checkPort(int16_t thePort, int chkMode) {
    const bool probe = (chkMode & 2) != 0 || !settings_.DontTestModem;
    oComm_.setCommPort(thePort);
    (void)oComm_.setDTREnable(false);  // only stored while the port is closed
    if (!oComm_.OpenPort()) {
        const int32_t n = oComm_.error().number;
        return n == kErrInvalidPort ? kPortMissing : n == kErrPortInUse ? kPortInUse : kPortError;
    }
    int16_t result = kPortFree;
    if (probe) {
        if (!oComm_.Send("AT\r")) {
            oComm_.ClosePort();
            return kPortError;
        }
        Bytes answer;
        for (int slice = 0; slice <= kProbeSlices; ++slice) {
            Bytes got;
            if (!oComm_.GetInput(got, 1024)) {
                oComm_.ClosePort();
                return kPortError;
            }
            answer += got;
            if (answer.rfind("AT", 0) == 0 || answer.substr(0, 10).find("OK") != std::string::npos) {
                result = kPortModem;
                break;
            }
            if (!answer.empty()) {
                result = kPortDevice;
                break;
            }
            if (slice < kProbeSlices) probeWait_(oComm_, kProbeSliceMs);
        }
    }
    (void)oComm_.setPortOpen(false);
    return result;
}

std::string frmMain::FormatCounter(int which) const {
    const int64_t v = counters_[which];
    const bool bytes = which == 1 || which == 3;
    if (bytes && v >= 1000000) return FormatFixed(static_cast<double>(v) / 1000000.0, 2) + "Mb";
    return FormatGrouped(v);
}

void frmMain::SetStats(int mode, int count) {
    static constexpr int kIndex[5] = {-1, 1, 3, 0, 2};
    if (mode == 0) {
        for (int i = 0; i < 4; ++i) {
            counters_[i] = 0;
            view_.setCounter(i, "0");
        }
        return;
    }
    if (mode < 1 || mode > 4) return;
    const int which = kIndex[mode];
    counters_[which] += count;
    view_.setCounter(which, FormatCounter(which));
}

void frmMain::ShowClear() {
    view_.setWarningVisible(false);
    for (int i = 1; i <= 3; ++i) view_.setBottomVisible(i, false);
}

void frmMain::ShowStats() { view_.setStatsVisible(true); }

void frmMain::ShowText(const std::string& line1, const std::string& line2, const std::string& line3) {
    view_.setBottomText(1, line1);
    view_.setBottomText(2, line2);
    view_.setBottomText(3, line3);
    view_.setBottomWrap(line3.empty());
    view_.setBottomAlign(TextAlign::Center);
    for (int i = 1; i <= 3; ++i) view_.setBottomVisible(i, true);
    view_.setWarningVisible(false);
}

void frmMain::ShowWarning(const std::string& line1, const std::string& line2) {
    view_.setWarningVisible(true);
    view_.setBottomVisible(1, false);
    view_.setBottomText(2, line1);
    view_.setBottomText(3, line2);
    view_.setBottomWrap(line2.empty());
    view_.setBottomAlign(TextAlign::Left);
    view_.setBottomVisible(2, true);
    view_.setBottomVisible(3, true);
}

void frmMain::onComTimer() {
    if (state_ == kStateCommError) {
        setState(kStateOffline);
    } else if (state_ > kStateOffline) {
        const int16_t n = oComm_.InBufferCount();
        if (n < 0) {
            ShowWarning("COM" + std::to_string(oComm_.CommPort()) + ": " + oComm_.error().description, "");
            setState(kStateOffline);
        } else if (n > 0) {
            setState(engine_.PLP_onComTimer());
        }
    }
}

void frmMain::onPLPtimer() {
    if (state_ == kStateShutdownAccepted) {
        plpTimer_->setEnabled(false);
        if (QueryClose(CloseReason::User)) view_.closeWindow();
    } else {
        engine_.PLP_onTimeout();
    }
}

void frmMain::pbStartStop_Click() {
    if (state_ == kStateOffline || state_ == kStateOnExit) {
        ShowClear();
        setState(kStateWaitLink);
    } else {
        setState(kStateOffline);
    }
}

void frmMain::pbSetup_Click() {
    view_.showSetupDialog();
    ShowClear();
    view_.setStartStopEnabled(true);
    startStopEnabled_ = true;
    if (settings_.AutoStart) setState(kStateWaitLink);
}

void frmMain::pbFolder_Click() {
    const std::string path =
        view_.pickFolder("Kestrel - " + texts_.FolderCaption, texts_.DownloadPathPrompt, settings_.DownloadPath);
    if (!path.empty()) {
        settings_.DownloadPath = path;
        if (storeDownloadPath_) storeDownloadPath_(path);
    }
    if (startStopEnabled_) view_.focusStartStop();
}

void frmMain::pbHide_Click() { view_.minimize(); }

void frmMain::pbShutDown_Click() {
    if (QueryClose(CloseReason::User)) view_.closeWindow();
}

void frmMain::lblDebug_Click() { view_.toggleDebugWindow(); }

bool frmMain::QueryClose(CloseReason reason) {
    if (closed_) return true;
    if (reason != CloseReason::SystemShutdown) {
        if (state_ > kStateOffline) {
            if (reason == CloseReason::User && state_ > kStateWaitLink) {
                if (view_.Show("Kestrel", texts_.ErrorMessages[4], MsgIcon::Exclamation, MsgButtons::YesNo, true) !=
                    MsgResult::Yes) {
                    return false;
                }
            }
            engine_.PLP_stop();
        }
        // The window saves its position itself once this has run (the headless view has none).
        if (saveSettings_) saveSettings_();
    }
    view_.unloadDebugWindow();
    closed_ = true;
    return true;
}

}  // namespace kestrel
