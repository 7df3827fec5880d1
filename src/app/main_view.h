#pragma once
// What the main window's logic asks of its view: the widgets of the window. The Qt window
// implements it, the headless program prints, tests record. The view adds no logic of its own.
#include <functional>
#include <string>

#include "diag/transfer_journal.h"
#include "platform/message_box.h"

namespace kestrel {

enum class TextAlign { Left, Center };

class MainView : public MessageBoxes {
  public:
    // Display lines 1 and 2 (tlDisplay), always 16 characters.
    virtual void setDisplayLine(int line, const std::string& text) = 0;
    // Message lines under the statistics (tlBottomText 1..3) and the warning heading (tlWarning).
    virtual void setBottomText(int line, const std::string& text) = 0;
    virtual void setBottomVisible(int line, bool visible) = 0;
    virtual void setBottomAlign(TextAlign align) = 0;
    virtual void setBottomWrap(bool wrapLine2) = 0;
    virtual void setWarningVisible(bool visible) = 0;
    virtual void setWarningCaption(const std::string& text) = 0;
    // Statistics headings (tlStatLabel 1..4) and counters (0 files received, 1 bytes received,
    // 2 files sent, 3 bytes sent).
    virtual void setStatHeading(int index, const std::string& text) = 0;
    virtual void setStatsVisible(bool visible) = 0;
    virtual void setCounter(int which, const std::string& text) = 0;
    // Buttons.
    virtual void setStartStopCaption(const std::string& text) = 0;
    virtual void setStartStopEnabled(bool on) = 0;
    virtual void setSetupEnabled(bool on) = 0;
    virtual void focusStartStop() = 0;
    virtual void focusSetup() = 0;
    // Window.
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void bringToFront() = 0;
    virtual void setCaption(const std::string& text) = 0;
    virtual void setDebugLabelVisible(bool on) = 0;
    virtual void setVersion(const std::string& caption, const std::string& toolTip) = 0;
    // The port and its device while the server runs ("COM33 = /dev/ttyUSB0"); empty when stopped.
    virtual void setDeviceText(const std::string& text) { (void)text; }
    // The progress bar under the display while a file moves: percent 0..100, or -1 where the
    // size is unknown; text the figures. Hidden when visible is false.
    virtual void setProgress(bool visible, int percent, const std::string& text) {
        (void)visible, (void)percent, (void)text;
    }
    // A Yes/No question shown without waiting for it (never a nested event loop): answered runs
    // later with the user's choice. A new question replaces one still open, which is then never
    // answered; so does closeQuestion.
    virtual void openQuestion(const std::string& title, const std::string& text, MsgIcon icon,
                              bool defaultNo, std::function<void(bool yes)> answered) = 0;
    virtual void closeQuestion() = 0;
    // A transfer ended, as the journal records it: the window lists the session's transfers.
    virtual void addTransfer(const JournalEntry& entry) { (void)entry; }
    // Closes the window; the owner's close handling has already run.
    virtual void closeWindow() = 0;

    // The other windows. The headless view has none: the setup dialog and the folder picker do
    // nothing there (they answer at once), and the trace goes to its own output. Both open
    // without waiting for the user (never a nested event loop): done runs once the dialog has
    // closed and its values are in place.
    virtual void showSetupDialog(std::function<void()> done) {
        if (done) done();
    }
    // chosen gets the chosen folder, or the empty text on Cancel.
    virtual void pickFolder(const std::string& caption, const std::string& prompt,
                            const std::string& initial,
                            std::function<void(const std::string& folder)> chosen) {
        (void)caption, (void)prompt, (void)initial;
        if (chosen) chosen({});
    }
    virtual void toggleDebugWindow() {}
    virtual void unloadDebugWindow() {}
};

}  // namespace kestrel
