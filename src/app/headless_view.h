#pragma once
// The view of the headless program. It has no widgets: the headless presenter prints the events;
// this view only shows the message boxes of start-up (printed to standard error, questions
// answered Yes) and ends the run when the program closes.
#include <cstdio>
#include <functional>
#include <string>

#include "app/main_view.h"
#include "platform/journal.h"

namespace kestrel {

class HeadlessView final : public MainView {
  public:
    explicit HeadlessView(std::FILE* err) : err_(err) {}

    MsgResult Show(const std::string& title, const std::string& text, MsgIcon icon,
                   MsgButtons buttons, bool defaultNo) override;
    void setDisplayLine(int, const std::string&) override {}
    void setBottomText(int, const std::string&) override {}
    void setBottomVisible(int, bool) override {}
    void setBottomAlign(TextAlign) override {}
    void setBottomWrap(bool) override {}
    void setWarningVisible(bool) override {}
    void setWarningCaption(const std::string&) override {}
    void setStatHeading(int, const std::string&) override {}
    void setStatsVisible(bool) override {}
    void setCounter(int, const std::string&) override {}
    void setStartStopCaption(const std::string&) override {}
    void setStartStopEnabled(bool) override {}
    void setSetupEnabled(bool) override {}
    void focusStartStop() override {}
    void focusSetup() override {}
    bool isVisible() const override { return false; }
    bool isMinimized() const override { return false; }
    void minimize() override {}
    void restore() override {}
    void bringToFront() override {}
    void setCaption(const std::string&) override {}
    void setDebugLabelVisible(bool) override {}
    void setVersion(const std::string&, const std::string&) override {}
    // Answered Yes at once, as every question here.
    void openQuestion(const std::string& title, const std::string& text, MsgIcon icon,
                      bool defaultNo, std::function<void(bool yes)> answered) override {
        answered(Show(title, text, icon, MsgButtons::YesNo, defaultNo) == MsgResult::Yes);
    }
    void closeQuestion() override {}
    void closeWindow() override {
        closed_ = true;
        if (onClose) onClose();
    }
    std::function<void()> onClose;

    bool closed() const { return closed_; }

  private:
    LogStream err_;
    bool closed_ = false;
};

}  // namespace kestrel
