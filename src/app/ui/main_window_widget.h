#pragma once
// The main window's widgets: the Organiser picture with its two display lines, the name and
// version, the counters, the message lines, the five buttons and the debug label, placed in twips
// as the window was designed. It implements MainView and adds no logic: every click, window-state
// change and close request goes to the handlers the program connects (the frmMain logic).
//
// One thing of its own: the silent-line warning (LineWatch) takes over the message lines while
// it is raised and gives them back as they were when it clears. While no message shows, the
// first message line names the port and its device of the running server; while a file moves, a
// thin bar under the display shows its progress, the figures as its tool tip.
//
// The message lines wrap where a text is too long for its line (paths break after "/"), line 3
// moving down under a wrapped line 2, and each carries its whole text as tool tip. The buttons
// have mnemonics; the window's context menu and shortcuts open the download folder (Ctrl+O),
// choose it, open a pack image (Ctrl+I) and quit (Ctrl+Q, as Shut Down). A pack image (.opk)
// dropped onto the window is opened as through that menu entry.
#include <QFont>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_view.h"

class QAction;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace kestrel::ui {

class SvgPicture;

// Client area and picture, in twips.
inline constexpr int kClientWidth = 2370;
inline constexpr int kClientHeight = 4650;

struct MainWindowHandlers {
    std::function<void()> startStop, setup, folder, hide, shutDown, debugLabel;
    // "Open download folder": the desktop's file manager on the folder.
    std::function<void()> openFolder;
    // "Open pack image...", or an .opk dropped onto the window: its path (empty: ask for one).
    std::function<void(const std::string& path)> openPackImage;
    // "Transfers...": the window of the session's transfers; transferLogged gets each one.
    std::function<void()> showTransfers;
    std::function<void(const JournalEntry& entry)> transferLogged;
    // Window state changed (minimized, restored) or the window was first shown.
    std::function<void()> resized;
    // The close box: true when the window may close.
    std::function<bool()> queryClose;
    // The window has closed (after the handling above, or through closeWindow).
    std::function<void()> closed;
    // MainView's other windows.
    std::function<void(std::function<void()> done)> showSetupDialog;
    std::function<void()> toggleDebugWindow, unloadDebugWindow;
    std::function<void(const std::string& caption, const std::string& prompt,
                       const std::string& initial,
                       std::function<void(const std::string& folder)> chosen)>
        pickFolder;
    // Message boxes; a real QMessageBox when unset (tests record them here instead).
    std::function<MsgResult(const std::string& title, const std::string& text, MsgIcon icon,
                            MsgButtons buttons, bool defaultNo)>
        messageBox;
};

class MainWindowWidget final : public QWidget, public MainView {
  public:
    explicit MainWindowWidget(QWidget* parent = nullptr);
    ~MainWindowWidget() override;

    MainWindowHandlers& handlers() { return handlers_; }

    // MainView
    // The program's notices (warnings, start-up's report) open without waiting (open(), never
    // exec()) and return Ok at once; they stay on the screen until the user closes them.
    // Questions go through openQuestion: a Yes/No box here is shown the same way and counts as
    // No.
    MsgResult Show(const std::string& title, const std::string& text, MsgIcon icon,
                   MsgButtons buttons, bool defaultNo) override;
    // Runs then once no notice is open any more: at once when none is, otherwise when the user
    // has closed the last one (the close and a failed start-up end the program only then).
    void afterNotices(std::function<void()> then);
    // The notices on the screen now.
    int openNotices() const;
    // A window-modal box opened with open(): the loop goes on while it waits.
    void openQuestion(const std::string& title, const std::string& text, MsgIcon icon,
                      bool defaultNo, std::function<void(bool yes)> answered) override;
    void closeQuestion() override;
    // The open question's box, or null.
    QMessageBox* questionBox() const { return question_; }
    void setDisplayLine(int line, const std::string& text) override;
    void setBottomText(int line, const std::string& text) override;
    void setBottomVisible(int line, bool visible) override;
    void setBottomAlign(TextAlign align) override;
    void setBottomWrap(bool wrapLine2) override;
    void setWarningVisible(bool visible) override;
    void setWarningCaption(const std::string& text) override;
    void setStatHeading(int index, const std::string& text) override;
    void setStatsVisible(bool visible) override;
    void setCounter(int which, const std::string& text) override;
    void setStartStopCaption(const std::string& text) override;
    void setStartStopEnabled(bool on) override;
    void setSetupEnabled(bool on) override;
    void focusStartStop() override;
    void focusSetup() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    bool isMinimized() const override { return QWidget::isMinimized(); }
    void minimize() override;
    void restore() override;
    void bringToFront() override;
    void setCaption(const std::string& text) override;
    void setDebugLabelVisible(bool on) override;
    void setVersion(const std::string& caption, const std::string& toolTip) override;
    void closeWindow() override;
    void showSetupDialog(std::function<void()> done) override;
    void pickFolder(const std::string& caption, const std::string& prompt,
                    const std::string& initial,
                    std::function<void(const std::string& folder)> chosen) override;
    void toggleDebugWindow() override;
    void unloadDebugWindow() override;
    void setDeviceText(const std::string& text) override;
    void setProgress(bool visible, int percent, const std::string& text) override;
    void addTransfer(const JournalEntry& entry) override;

    // The silent-line warning: shown with two lines, or cleared.
    void setLineWarning(bool on, const std::string& line1 = {}, const std::string& line2 = {});
    bool lineWarning() const { return lineWarning_; }

    // Places the controls for the current screen (twips to pixels by its logical DPI) and zoom.
    void layoutControls();
    // The display's capitals are at least this many pixels high at the default zoom.
    static constexpr int kDisplayCapHeight = 14;
    // The design's scale now: the window's zoom (1 is the design's own size) and pixels per twip.
    double zoom() const { return zoom_; }
    double pixelsPerTwip() const;
    // Where the scaled design starts in the window (it is centred when the window's proportions
    // differ from the design's).
    QPoint origin() const { return origin_; }
    // The download folder, shown as the folder button's tool tip.
    void setFolderPath(const std::string& path);

    // The controls, for tests and screenshots.
    QLabel* displayLine(int line) const { return tlDisplay_[static_cast<std::size_t>(line - 1)]; }
    QLabel* bottomText(int line) const { return tlBottomText_[static_cast<std::size_t>(line - 1)]; }
    QLabel* warningLabel() const { return tlWarning_; }
    // The message panel's extension over the keys (shown while a long text needs the room).
    QWidget* grownPanel() const { return grownPanel_; }
    QLabel* lineWarningLabel() const { return tlLineWatch_; }
    QLabel* deviceLabel() const { return tlDevice_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* statHeading(int index) const {
        return tlStatLabel_[static_cast<std::size_t>(index - 1)];
    }
    QLabel* counterLabel(int which) const { return counters_[static_cast<std::size_t>(which)]; }
    QLabel* debugLabel() const { return lblDebug_; }
    QLabel* versionLabel() const { return tlProgVers_; }
    QPushButton* startStopButton() const { return pbStartStop_; }
    QPushButton* setupButton() const { return pbSetup_; }
    QPushButton* folderButton() const { return pbFolder_; }
    QPushButton* hideButton() const { return pbHide_; }
    QPushButton* shutDownButton() const { return pbShutDown_; }
    SvgPicture* background() const { return imgBGround_; }
    QAction* openFolderAction() const { return openFolder_; }
    QAction* chooseFolderAction() const { return chooseFolder_; }
    QAction* transfersAction() const { return transfers_; }
    QAction* quitAction() const { return quit_; }
    QAction* openPackImageAction() const { return openPackImage_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    double scale() const { return pixelsPerTwip(); }
    QSize designSize(double zoom) const;
    double DefaultZoom() const;
    void applyBottomVisibility();
    // Heights and wrapping of message lines 2 and 3 for their texts.
    void layoutMessages();
    static void call(const std::function<void()>& f) {
        if (f) f();
    }

    MainWindowHandlers handlers_;
    SvgPicture* imgBGround_;
    SvgPicture* imgProgName_;
    std::array<QLabel*, 2> tlDisplay_{};
    QLabel* lblDebug_;
    QLabel* tlProgVers_;
    std::array<QLabel*, 4> tlStatLabel_{};
    std::array<QLabel*, 4> counters_{};  // files recv, bytes recv, files sent, bytes sent
    std::array<QLabel*, 3> tlBottomText_{};
    QLabel* tlWarning_;
    QWidget* grownPanel_;
    QLabel* tlLineWatch_;
    QLabel* tlDevice_;
    QProgressBar* progress_;
    QPushButton* pbFolder_;
    QPushButton* pbSetup_;
    QPushButton* pbStartStop_;
    QPushButton* pbHide_;
    QPushButton* pbShutDown_;
    QAction* openFolder_;
    QAction* chooseFolder_;
    QAction* transfers_;
    QAction* quit_;
    QAction* openPackImage_;
    QMessageBox* question_ = nullptr;
    QList<QPointer<QMessageBox>> notices_;
    std::vector<std::function<void()>> afterNotices_;

    std::array<bool, 3> bottomVisible_{};
    std::array<std::string, 3> bottomText_{};
    bool wrapLine2_ = false;
    bool warningVisible_ = false;
    bool statsVisible_ = false;
    bool lineWarning_ = false;
    bool closing_ = false;
    double zoom_ = 1.0;
    QPoint origin_;
    std::vector<std::pair<QWidget*, QFont>> baseFonts_;
    bool closedReported_ = false;
};

}  // namespace kestrel::ui
