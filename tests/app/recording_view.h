#pragma once
// A MainView for tests of the main window's logic and of start-up.
#include <deque>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace kestrel::test {

// Records what the logic did to the widgets; answers questions from a queue (Yes when empty).
struct RecordingView : MainView {
    std::string line[3];
    std::string bottom[4];
    bool bottomVisible[4] = {};
    bool warningVisible = false;
    bool wrap = false;
    TextAlign align = TextAlign::Left;
    std::string counters[4] = {"0", "0", "0", "0"};
    std::string startStopCaption = "Start";
    bool startStopEnabled = true, setupEnabled = true;
    bool visible = true, minimized = false;
    std::string caption = "Kestrel";
    int restores = 0, minimizes = 0, fronts = 0, closes = 0;
    std::vector<std::string> questions;  // every box's text, questions and messages alike
    std::vector<std::string> titles;
    bool debugLabel = false;
    std::deque<MsgResult> answers;

    MsgResult Show(const std::string& title, const std::string& text, MsgIcon, MsgButtons b,
                   bool) override {
        questions.push_back(text);
        titles.push_back(title);
        if (b == MsgButtons::Ok) return MsgResult::Ok;
        if (answers.empty()) return MsgResult::Yes;
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    void setDisplayLine(int l, const std::string& t) override { line[l] = t; }
    void setBottomText(int l, const std::string& t) override { bottom[l] = t; }
    void setBottomVisible(int l, bool v) override { bottomVisible[l] = v; }
    void setBottomAlign(TextAlign a) override { align = a; }
    void setBottomWrap(bool w) override { wrap = w; }
    void setWarningVisible(bool v) override { warningVisible = v; }
    void setWarningCaption(const std::string&) override {}
    void setStatHeading(int, const std::string&) override {}
    void setStatsVisible(bool) override {}
    void setCounter(int w, const std::string& t) override { counters[w] = t; }
    void setStartStopCaption(const std::string& t) override { startStopCaption = t; }
    void setStartStopEnabled(bool on) override { startStopEnabled = on; }
    void setSetupEnabled(bool on) override { setupEnabled = on; }
    void focusStartStop() override {}
    void focusSetup() override {}
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    void minimize() override {
        ++minimizes;
        minimized = true;
    }
    void restore() override {
        ++restores;
        minimized = false;
    }
    void bringToFront() override { ++fronts; }
    void setCaption(const std::string& t) override { caption = t; }
    void setDebugLabelVisible(bool on) override { debugLabel = on; }
    void setVersion(const std::string&, const std::string&) override {}
    void closeWindow() override { ++closes; }
};

}  // namespace kestrel::test
