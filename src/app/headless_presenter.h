#pragma once
// The presenter of the headless program: one line per event, whole messages, in a form a log can
// hold. What the window would show on its display goes to standard output ("Waiting for link",
// "Downloading file: Notes.ob3"), warnings and questions to standard error. Nothing is printed
// for a scroll step, and the window's button hints ("Click Start!") are left out.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/presenter.h"
#include "platform/journal.h"

namespace kestrel {

class HeadlessPresenter final : public Presenter {
  public:
    HeadlessPresenter(PresenterDeps deps, std::FILE* out, std::FILE* err);
    ~HeadlessPresenter() override;

    // Presenter
    void Load() override {}
    void ShowClear() override {}
    void ShowWarning(const std::string& line1, const std::string& line2) override;
    void setDebugMode(bool) override {}

    // ServerPresenter
    void windowReaction(WindowReaction) override {}
    // Printed and answered Yes at once: nobody is there to answer.
    void question(Question question) override;
    void stateChanged(WindowState oldState, WindowState newState) override;
    // The start failure ends the run: an error, where other warnings are warnings.
    void startFailed(PortResult result, const Error& error) override;
    void warning(const std::string& line1, const std::string& line2) override {
        ShowWarning(line1, line2);
    }
    void errorMessage(const std::string& text) override;
    void currentFileChanged(const std::string& path, WindowState state) override;
    void counterChanged(Counter, int64_t) override {}
    void portReady() override;
    void deviceLost(const std::string& devicePath) override;
    void deviceBack(const std::string& devicePath) override;
    void transferProgress(const TransferStatus& status) override;
    void transferDone(const TransferStatus& status) override;
    void serviceLog(const std::string& text) override;
    // Progress as one line on a terminal, overwritten in place (on by default where standard
    // error is a terminal).
    void setTerminal(bool on) {
        terminal_ = on;
        pacer_ = ProgressPacer(on);
    }

    // "files received 3, bytes received 424, files sent 3, bytes sent 912" for the end of a run.
    std::string summary() const;
    // Called after every state change that took effect (the program ends on some).
    std::function<void(WindowState oldState, WindowState newState)> onStateChanged;

  private:
    void finishClose(bool save) override;
    void closeView() override { view_.closeWindow(); }
    // The message of a state as one line: its display text, both lines where the second says
    // something, the first only where the second is a hint for the window's buttons.
    std::string StateMessage(WindowState state) const;
    void print(const std::string& line);
    void printError(LogLevel level, const std::string& line);
    void printWarning(LogLevel level, const std::string& line1, const std::string& line2);

    MainView& view_;
    Texts& texts_;
    const SettingsRecord& settings_;
    std::function<void()> saveSettings_;
    LogStream out_;  // the display's lines, marked as information for the journal
    LogStream err_;  // warnings, questions and progress
    std::string lastLine_;
    bool terminal_ = false;
    ProgressPacer pacer_{false};
    bool progressShown_ = false;  // a terminal progress line stands on standard error
};

}  // namespace kestrel
