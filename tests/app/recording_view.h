#pragma once
// A MainView for tests of the main window's logic and of start-up.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace kestrel::test {

// Records what the logic did to the widgets; answers questions from a queue (Yes when empty) as
// soon as they are shown, or, with holdQuestions, keeps the one open question until the test
// answers it (answerQuestion).
struct RecordingView : MainView {
    std::string line[3];
    std::string bottom[4];
    bool bottomVisible[4] = {};
    bool warningVisible = false;
    bool wrap = false;
    TextAlign align = TextAlign::Left;
    std::string counters[4] = {"0", "0", "0", "0"};
    std::string startStopCaption = "Start";
    std::string deviceText;
    bool startStopEnabled = true, setupEnabled = true;
    bool visible = true, minimized = false;
    std::string caption = "Kestrel";
    int restores = 0, minimizes = 0, fronts = 0, closes = 0;
    std::vector<std::string> questions;  // every box's text, questions and messages alike
    std::vector<std::string> titles;
    bool debugLabel = false;
    std::deque<MsgResult> answers;
    bool holdQuestions = false;
    std::function<void(bool)> pending;  // the open question's answer, while held
    int opened = 0, replaced = 0;       // questions shown, and shown over one still open

    MsgResult nextAnswer() {
        if (answers.empty()) return MsgResult::Yes;
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    void openQuestion(const std::string& title, const std::string& text, MsgIcon, bool,
                      std::function<void(bool yes)> answered) override {
        questions.push_back(text);
        titles.push_back(title);
        ++opened;
        if (pending) ++replaced;
        pending = {};
        if (holdQuestions) {
            pending = std::move(answered);
        } else {
            answered(nextAnswer() == MsgResult::Yes);
        }
    }
    void closeQuestion() override { pending = {}; }
    // Answers the held question; false when none is open.
    bool answerQuestion(bool yes) {
        if (!pending) return false;
        auto answered = std::move(pending);
        pending = {};
        answered(yes);
        return true;
    }

    MsgResult Show(const std::string& title, const std::string& text, MsgIcon, MsgButtons b,
                   bool) override {
        questions.push_back(text);
        titles.push_back(title);
        if (b == MsgButtons::Ok) return MsgResult::Ok;
        return nextAnswer();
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
    void setDeviceText(const std::string& t) override { deviceText = t; }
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
