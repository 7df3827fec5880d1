#pragma once
// The main view of the headless program: display lines go to standard output whenever they
// change, warnings to standard error, questions are printed and answered Yes.
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "app/main_view.h"

namespace kestrel {

class HeadlessView final : public MainView {
public:
    HeadlessView(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    MsgResult Show(const std::string& title, const std::string& text, MsgIcon icon, MsgButtons buttons,
                   bool defaultNo) override;
    void setDisplayLine(int line, const std::string& text) override;
    void setBottomText(int line, const std::string& text) override;
    void setBottomVisible(int line, bool visible) override;
    void setBottomAlign(TextAlign) override {}
    void setBottomWrap(bool) override {}
    void setWarningVisible(bool visible) override;
    void setWarningCaption(const std::string& text) override { warningCaption_ = text; }
    void setStatHeading(int, const std::string&) override {}
    void setStatsVisible(bool) override {}
    void setCounter(int which, const std::string& text) override { counters_[which] = text; }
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
    void closeWindow() override {
        closed_ = true;
        if (onClose) onClose();
    }
    std::function<void()> onClose;

    bool closed() const { return closed_; }
    const std::string& counter(int which) const { return counters_[which]; }
    // "Files received/sent, bytes received/sent" for the end of a run.
    std::string summary() const;
    // The lines under the statistics, as a warning would show them.
    std::string warningText() const;

private:
    void printWarning();
    std::FILE* out_;
    std::FILE* err_;
    std::array<std::string, 3> lines_{"1234567890123456", "1234567890123456", ""};
    std::array<std::string, 4> bottom_{};
    std::array<bool, 4> bottomVisible_{};
    std::array<std::string, 4> counters_{"0", "0", "0", "0"};
    std::string warningCaption_ = "Error";
    bool warningVisible_ = false;
    bool closed_ = false;
};

}  // namespace kestrel
