#include "app/headless_presenter.h"

#include <unistd.h>

#include "app/main_window.h"
#include "platform/number_format.h"

namespace kestrel {

namespace {

std::string Baud(const std::string& settings) {
    const auto comma = settings.find(',');
    return comma == std::string::npos ? settings : settings.substr(0, comma);
}

}  // namespace

HeadlessPresenter::HeadlessPresenter(PresenterDeps deps, std::FILE* out, std::FILE* err)
    : Presenter(deps.server),
      view_(deps.view),
      texts_(deps.texts),
      settings_(deps.settings),
      saveSettings_(std::move(deps.saveSettings)),
      out_(out),
      err_(err) {
    server_.setPresenter(this);
    setTerminal(isatty(fileno(err)) == 1);
}

HeadlessPresenter::~HeadlessPresenter() {
    server_.setPresenter(nullptr);
}

void HeadlessPresenter::print(const std::string& line) {
    if (line.empty() || line == lastLine_) return;
    lastLine_ = line;
    if (progressShown_) {  // the terminal's progress line makes room
        std::fprintf(err_.file(), "\r\x1b[K");
        std::fflush(err_.file());
        progressShown_ = false;
    }
    out_.line(LogLevel::Info, line);
}

void HeadlessPresenter::printError(LogLevel level, const std::string& line) {
    err_.line(level, line);
}

std::string HeadlessPresenter::StateMessage(WindowState state) const {
    if (TextIndex(state) >= texts_.DisplayStrings.size()) return {};
    const DisplayPair& pair = texts_.DisplayStrings[TextIndex(state)];
    const std::string l1 = TrimBlanks(pair.line1), l2 = TrimBlanks(pair.line2);
    switch (state) {
        case WindowState::Initial:
        case WindowState::OnExit:
        case WindowState::Offline:
            return l1;  // the second line asks for a click on Start
        case WindowState::NoPort:
            return l2.empty() ? l1 : l1 + ": " + l2;
        case WindowState::ShutdownAccepted:
        case WindowState::CommError:
        case WindowState::LinkError:
            return {};  // nothing of their own: a warning or the error message says it
        default:
            if (l1.empty()) return l2;
            return l2.empty() ? l1 : l1 + " " + l2;
    }
}

void HeadlessPresenter::stateChanged(WindowState oldState, WindowState newState) {
    // The file states are told with their file, which follows at once.
    // A lost device: the warning says so and the wait has its own line; "Server offline" between
    // them would say that nothing goes on.
    const bool awaitingDevice = newState == WindowState::Offline && server_.waitingForDevice();
    if (newState != WindowState::FileAccess && newState != WindowState::Upload &&
        newState != WindowState::Downld && !awaitingDevice) {
        print(StateMessage(newState));
    }
    if (onStateChanged) onStateChanged(oldState, newState);
}

void HeadlessPresenter::portReady() {
    Port& port = server_.port();
    const std::string device = port.DevicePath();
    std::string line = "listening on " + device;
    // The number only where it stands for the device (not for a --device path).
    if (NumberNamesDevice(port.CommPort(), device, settings_.Ports))
        line += " (COM" + std::to_string(port.CommPort()) + ")";
    lastLine_.clear();
    print(line + " at " + Baud(port.Settings()) + " baud");
}

void HeadlessPresenter::currentFileChanged(const std::string& path, WindowState s) {
    if (path.empty() ||
        (s != WindowState::FileAccess && s != WindowState::Upload && s != WindowState::Downld))
        return;
    print(StateMessage(s) + ": " + FileNameOf(path));
}

void HeadlessPresenter::errorMessage(const std::string& text) {
    // Beside the engine's text, the second line of state 14's own entry (Error), which says
    // what happens next.
    const std::string next =
        TrimBlanks(texts_.DisplayStrings[TextIndex(WindowState::LinkError)].line2);
    print(next.empty() ? text : text + " " + next);
}

// Every line, even one like the last (a program may say the same twice).
void HeadlessPresenter::serviceLog(const std::string& text) {
    lastLine_.clear();
    print(text);
}

void HeadlessPresenter::ShowWarning(const std::string& line1, const std::string& line2) {
    printWarning(LogLevel::Warning, line1, line2);
}

void HeadlessPresenter::printWarning(LogLevel level, const std::string& line1,
                                     const std::string& line2) {
    std::string text = line1;
    if (!line2.empty()) text += (text.empty() ? "" : " - ") + line2;
    printError(level, texts_.WarningCaption + ": " + text);
}

void HeadlessPresenter::startFailed(PortResult result, const Error& error) {
    const WarningLines w =
        StartFailureLines(server_.port(), settings_.Ports,
                          texts_.PortTexts[static_cast<std::size_t>(result)], result, error);
    printWarning(LogLevel::Error, w.line1, w.line2);
}

void HeadlessPresenter::question(Question question) {
    const std::string& q = question == Question::UserInterrupt ? texts_.ErrorMessages[4]
                           : question == Question::OnExit      ? texts_.OnExitAskText
                                                               : texts_.OnShutdownAskText;
    printError(LogLevel::Notice, "Kestrel: " + q + " [answered Yes]");
    server_.answer(question, true);
}

void HeadlessPresenter::deviceLost(const std::string& devicePath) {
    print("waiting for " + devicePath + " to come back");
}

void HeadlessPresenter::deviceBack(const std::string& devicePath) {
    print(devicePath + " is back: the server runs again");
}

void HeadlessPresenter::transferProgress(const TransferStatus& status) {
    if (!pacer_.due(status)) return;
    if (terminal_) {
        // One line, redrawn in place; the next ordinary line replaces it.
        std::fprintf(err_.file(), "\r%s\x1b[K", ProgressText(status).c_str());
        std::fflush(err_.file());
        progressShown_ = true;
    } else {
        err_.line(LogLevel::Info, ProgressText(status));
    }
}

void HeadlessPresenter::transferDone(const TransferStatus& status) {
    pacer_.reset();
    if (progressShown_) {
        std::fprintf(err_.file(), "\r\x1b[K");
        std::fflush(err_.file());
        progressShown_ = false;
    }
    if (status.completed) {
        lastLine_.clear();  // two files of the same name and size are two lines
        print(DoneText(status));
    } else if (status.bytes > 0) {
        print(BrokenOffText(status));
    }
}

void HeadlessPresenter::finishClose(bool save) {
    if (save && saveSettings_) saveSettings_();
}

std::string HeadlessPresenter::summary() const {
    auto c = [this](Counter which) { return FormatCounter(which, server_.counter(which)); };
    return "files received " + c(Counter::FilesReceived) + ", bytes received " +
           c(Counter::BytesReceived) + ", files sent " + c(Counter::FilesSent) + ", bytes sent " +
           c(Counter::BytesSent);
}

}  // namespace kestrel
