// The main window's widgets under the real logic: buttons, states, counters, warnings, caption,
// the close box, the debug label, the setup dialog through Setup..., and a whole session against
// the simulated Organiser over a pseudo-terminal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/ui/art.h"
#include "app/ui/debug_window.h"
#include "app/ui/setup_dialog.h"
#include "app/ui/window_session.h"
#include "app/window_pos.h"
#include "diag/line_watch.h"
#include "platform/number_format.h"
#include "platform/registry.h"
#include "serial/port_text.h"
#include "simorg/paced_line.h"
#include "simorg/sim_organiser.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

using namespace kestrel;

namespace {

QString Text(const QLabel* l) {
    return l->text();
}

// A button's caption as shown, without its mnemonic marker.
QString Caption(const QAbstractButton* b) {
    QString t = b->text();
    return t.remove('&');
}

// The message boxes on the screen now.
int VisibleBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++n;
    }
    return n;
}

// Whether a word-wrapped label shows its whole text within its own rectangle.
bool ShowsAllOf(const QLabel* l) {
    return l->wordWrap() && l->heightForWidth(l->width()) <= l->height();
}

// All of the label's text is on screen: wrapped within its height, or on its one line.
bool ShowsWhole(const QLabel* l) {
    if (l->wordWrap()) return ShowsAllOf(l);
    return l->fontMetrics().horizontalAdvance(l->text()) <= l->width();
}

struct Asked {
    std::string title, text;
    MsgButtons buttons;
};

}  // namespace

class MainWindowWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> home_;
    std::unique_ptr<test::PtyPair> pty_;
    std::unique_ptr<ui::WindowSession> session_;
    std::vector<Asked> asked_;
    MsgResult answer_ = MsgResult::Yes;
    std::vector<QUrl> opened_;

    // A session on the pseudo-terminal (COM1 maps to its slave), in a scratch home, not started
    // yet; adjust may change its options first.
    ui::WindowSession& create(bool debug = false,
                              const std::function<void(AppOptions&)>& adjust = {}) {
        AppOptions o;
        o.device = pty_->slavePath();
        o.searchPorts = false;
        o.debug = debug;
        if (adjust) adjust(o);
        session_ = std::make_unique<ui::WindowSession>(o);
        session_->widget().handlers().messageBox = [this](const std::string& title,
                                                          const std::string& text, MsgIcon,
                                                          MsgButtons buttons, bool) {
            asked_.push_back({title, text, buttons});
            return buttons == MsgButtons::Ok ? MsgResult::Ok : answer_;
        };
        return *session_;
    }
    ui::WindowSession& open(bool debug = false) {
        ui::WindowSession& s = create(debug);
        if (!s.start()) qFatal("start-up failed");
        return s;
    }
    // Presses Setup... and lets answer act on the dialog; true when the click came back with the
    // dialog open (no loop of its own) and answer closed it.
    bool throughSetup(ui::WindowSession& s, const std::function<void(ui::frmSetup*)>& answer) {
        s.widget().setupButton()->click();
        ui::frmSetup* dialog = s.setupDialogWindow();
        if (!dialog || !dialog->isVisible() || s.loop().nestedLoops() != 0) return false;
        answer(dialog);
        settle();
        return !s.setupDialogWindow();
    }
    // Lets the presenter hear what the server posted.
    void settle() {
        for (int i = 0; i < 3; ++i) session_->loop().processPendingEvents();
    }
    // Clicks a button and lets the presenter hear what followed.
    void click(QAbstractButton* b) {
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Answers the open question box as a user would; false when none is open.
    bool answerQuestion(bool yes) {
        settle();
        QMessageBox* box = session_->widget().questionBox();
        if (!box || !box->isVisible()) return false;
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        settle();
        return true;
    }
    // Runs the loop until pred holds or ms pass.
    static bool waitFor(const std::function<bool()>& pred, int ms) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return pred();
    }

  private slots:
    void init() {
        home_ = std::make_unique<test::TempDir>();
        setenv("HOME", home_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
        setenv("XDG_STATE_HOME", home_->file("state").c_str(), 1);
        pty_ = std::make_unique<test::PtyPair>();
        asked_.clear();
        answer_ = MsgResult::Yes;
        SetUserNumberFormat({'.', ','});
    }
    void cleanup() {
        if (session_ && !session_->logic().closed())
            session_->logic().QueryClose(CloseReason::SystemShutdown);
        session_.reset();
        pty_.reset();
        home_.reset();
    }

    void startAndStopMoveTheButtonsAndTheDisplay() {
        auto& s = open();
        auto& w = s.widget();
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowTitle(), QString("Kestrel"));
        const QString welcome1 = Text(w.displayLine(1)), welcome2 = Text(w.displayLine(2));
        QCOMPARE(welcome1.size(), 16);
        QCOMPARE(Caption(w.startStopButton()), QString("Start"));
        QVERIFY(w.startStopButton()->isEnabled());
        QVERIFY(w.setupButton()->isEnabled());
        for (int i = 0; i < 4; ++i) QVERIFY(w.counterLabel(i)->isVisible());

        click(w.startStopButton());
        QCOMPARE(s.logic().state(), WindowState::WaitLink);
        QCOMPARE(Caption(w.startStopButton()), QString("Stop"));
        QVERIFY(!w.setupButton()->isEnabled());
        QCOMPARE(Text(w.displayLine(1)), QString("Waiting for link"));

        click(w.startStopButton());  // state 5: no question
        QVERIFY(!w.questionBox());
        QCOMPARE(s.logic().state(), WindowState::Offline);
        QCOMPARE(Caption(w.startStopButton()), QString("Start"));
        QVERIFY(w.setupButton()->isEnabled());
        QVERIFY(Text(w.displayLine(1)) != welcome1 || Text(w.displayLine(2)) != welcome2);

        // The window's own minimizing reaches the logic (its caption rules are the logic tests').
        w.showMinimized();
        QVERIFY2(w.windowTitle().startsWith("Kestrel - Server offline"),
                 qPrintable(w.windowTitle()));
        w.showNormal();
        QCOMPARE(w.windowTitle(), QString("Kestrel"));
    }

    void theRunningServerNamesItsPortAndDevice() {
        auto& s = open();
        auto& w = s.widget();
        QVERIFY(!w.deviceLabel()->isVisible());
        click(w.startStopButton());
        // The session's device is given for the run (--device): it has no COM number to show.
        const QString want = QString::fromStdString(pty_->slavePath());
        QVERIFY(w.deviceLabel()->isVisible());
        QCOMPARE(w.deviceLabel()->toolTip(), want);
        QVERIFY(want.startsWith(Text(w.deviceLabel()).left(7)));
        // A warning takes the message lines; the device line gives way and comes back after it.
        s.logic().ShowWarning("Something to say", "");
        QVERIFY(!w.deviceLabel()->isVisible());
        s.logic().ShowClear();
        QVERIFY(w.deviceLabel()->isVisible());
        click(w.startStopButton());
        QVERIFY(!w.deviceLabel()->isVisible());
    }

    void aMovingFileShowsItsProgressUnderTheDisplay() {
        auto& s = open();
        auto& w = s.widget();
        click(w.startStopButton());
        Server& server = s.app().server();
        QVERIFY(!w.progressBar()->isVisible());
        server.fileOpened({.activity = Activity::Upload,
                           .direction = Direction::Sent,
                           .name = "NOTES",
                           .path = s.app().settings().DownloadPath + "/Notes.ob3",
                           .size = 400});
        server.bytesMoved(Direction::Sent, 100);
        settle();
        QVERIFY(w.progressBar()->isVisible());
        QCOMPARE(w.progressBar()->value(), 25);
        QVERIFY(w.progressBar()->toolTip().startsWith("Notes.ob3: 100 of 400 bytes (25 %)"));
        // The counters reach their labels (their formats are the logic tests').
        QCOMPARE(Text(w.counterLabel(3)), QString("100"));
        server.fileDone(Direction::Sent);
        settle();
        QVERIFY(!w.progressBar()->isVisible());
        // A file received: its size is unknown, the bar only shows that bytes move.
        server.fileOpened({.activity = Activity::Downld,
                           .direction = Direction::Received,
                           .name = "SALES",
                           .path = s.app().settings().DownloadPath + "/Sales.odb",
                           .size = std::nullopt});
        server.bytesMoved(Direction::Received, 50);
        settle();
        QVERIFY(w.progressBar()->isVisible());
        QCOMPARE(w.progressBar()->maximum(), 0);
        server.requestEnded();
        settle();
        QVERIFY(!w.progressBar()->isVisible());
    }

    void warningsAndTextsUseTheMessageLines() {
        auto& s = open();
        auto& w = s.widget();
        s.logic().ShowWarning("Port COM3 is in use by another application!", "");
        QVERIFY(w.warningLabel()->isVisible());
        QVERIFY(!w.bottomText(1)->isVisible());
        QVERIFY(w.bottomText(2)->isVisible());
        QCOMPARE(Text(w.bottomText(2)), QString("Port COM3 is in use by another application!"));
        QVERIFY(w.bottomText(2)->wordWrap());
        QVERIFY(w.bottomText(2)->alignment() & Qt::AlignLeft);

        s.logic().ShowText("one", "two", "three");
        QVERIFY(!w.warningLabel()->isVisible());
        for (int i = 1; i <= 3; ++i) QVERIFY(w.bottomText(i)->isVisible());
        QVERIFY(w.bottomText(1)->alignment() & Qt::AlignHCenter);
        QVERIFY(!w.bottomText(2)->wordWrap());

        // The silent-line warning takes the lines over and gives them back as they were.
        s.logic().ShowWarning("first", "second");
        w.setLineWarning(true, kLineWatchLine1, kLineWatchLine2);
        QVERIFY(w.lineWarningLabel()->isVisible());
        QVERIFY(w.lineWarningLabel()->text().contains("PROTOCOL"));
        QVERIFY(!w.warningLabel()->isVisible());
        QVERIFY(!w.bottomText(2)->isVisible());
        w.setLineWarning(false);
        QVERIFY(!w.lineWarningLabel()->isVisible());
        QVERIFY(w.warningLabel()->isVisible());
        QVERIFY(w.bottomText(2)->isVisible());
        QVERIFY(!w.bottomText(1)->isVisible());

        s.logic().ShowClear();
        QVERIFY(!w.warningLabel()->isVisible());
        for (int i = 1; i <= 3; ++i) QVERIFY(!w.bottomText(i)->isVisible());
    }

    void theCloseBoxAsksDuringALinkAndMayBeRefused() {
        auto& s = open();
        s.logic().pbStartStop_Click();
        s.app().server().setState(WindowState::Connect);
        settle();
        QVERIFY(!s.widget().close());  // asked: the close waits for the answer
        settle();
        QVERIFY(s.widget().questionBox() && s.widget().questionBox()->isVisible());
        QCOMPARE(s.widget().questionBox()->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QVERIFY(answerQuestion(false));
        QVERIFY(s.widget().isVisible());
        QVERIFY(!s.logic().closed());
        QVERIFY(!s.widget().close());
        QVERIFY(answerQuestion(true));
        QVERIFY(s.logic().closed());
        QVERIFY(!s.widget().isVisible());
        QVERIFY(s.loop().quitRequested());
    }

    void theWindowReopensWhereItWasLeft() {
        {
            auto& s = open();
            s.widget().move(210, 120);
            QTest::mouseClick(s.widget().shutDownButton(), Qt::LeftButton);
            QVERIFY(s.logic().closed());
            session_.reset();
        }
        auto& s = open();
        QCOMPARE(s.widget().pos(), QPoint(210, 120));
        // A session end saves nothing: the next start still finds the old place.
        s.widget().move(400, 300);
        s.sessionEnd();
        QVERIFY(s.logic().closed());
        session_.reset();
        auto& again = open();
        QCOMPARE(again.widget().pos(), QPoint(210, 120));
    }

    void theDebugLabelOpensAndClosesTheTraceWindow() {
        {
            auto& s = open(false);
            QVERIFY(!s.widget().debugLabel()->isVisible());
            s.logic().QueryClose(CloseReason::SystemShutdown);
            session_.reset();
        }
        auto& s = open(true);
        QLabel* label = s.widget().debugLabel();
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QString("debug..."));
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(s.debugWindow() && s.debugWindow()->isVisible());
        QVERIFY(s.app().trace().visible());
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(!s.debugWindow()->isVisible());
        QVERIFY(!s.app().trace().visible());
    }

    void setupThroughTheButtonWritesThePortAndStarts() {
        auto& s = open();
        // COM2 to COM4 lead to nothing in the scratch folder: never to the machine's ports.
        for (int p = 2; p <= 4; ++p)
            QVERIFY(s.app().portMap().setOverride(p, home_->file("none" + std::to_string(p))));
        QVERIFY(s.app().portMap().setOverride(9, pty_->slavePath()));
        // The dialog probes before it shows; answer it once it is the modal window.
        QVERIFY(throughSetup(s, [](ui::frmSetup* dialog) {
            QCOMPARE(dialog->statusLabel()->text(), QString("COM1 is available"));
            QCOMPARE(dialog->logic().status(2).text, std::string("COM2 is not accessible"));
            QTest::mouseClick(dialog->portBox(), Qt::LeftButton);
            QTest::keyClicks(dialog->portBox(), "9");
            dialog->autoStartBox()->setChecked(true);
            dialog->baudOption(2400)->click();
            dialog->okButton()->click();
        }));
        QCOMPARE(s.app().port().CommPort(), int16_t{9});
        QCOMPARE(s.app().port().Settings(), std::string("2400,N,8,1"));
        QVERIFY(s.app().settings().AutoStart);
        settle();
        QCOMPARE(s.logic().state(), WindowState::WaitLink);  // AutoStart after the dialog
        QCOMPARE(Caption(s.widget().startStopButton()), QString("Stop"));
    }

    void setupCancelKeepsThePortAndTheSettings() {
        auto& s = open();
        QVERIFY(s.app().portMap().setOverride(9, pty_->slavePath()));
        const int16_t port = s.app().port().CommPort();
        const std::string line = s.app().port().Settings();
        const SettingsRecord before = s.app().settings();
        QVERIFY(throughSetup(s, [](ui::frmSetup* dialog) {
            QTest::mouseClick(dialog->portBox(), Qt::LeftButton);
            QTest::keyClicks(dialog->portBox(), "9");
            dialog->autoStartBox()->setChecked(!dialog->autoStartBox()->isChecked());
            dialog->baudOption(1200)->click();
            dialog->cancelButton()->click();
        }));
        QCOMPARE(s.app().port().CommPort(), port);
        QCOMPARE(s.app().port().Settings(), line);
        QCOMPARE(s.app().settings().AutoStart, before.AutoStart);
        QCOMPARE(s.app().settings().DataFileType, before.DataFileType);
        QVERIFY(s.widget().startStopButton()->isEnabled());
        QCOMPARE(s.app().server().running(), before.AutoStart);
    }

    // The folder picker stays open while the server answers the Organiser: the click came back
    // at once, and the frames are handled by the program's one loop.
    void theFolderPickerStaysOpenWhileTheServerAnswers() {
        auto& s = open();
        click(s.widget().startStopButton());
        QCOMPARE(s.logic().state(), WindowState::WaitLink);
        const std::string before = s.app().settings().DownloadPath;
        const QString picked = QDir::cleanPath(QString::fromStdString(home_->file("picked")));
        QVERIFY(QDir().mkpath(picked));
        s.widget().folderButton()->click();
        ui::cSHFolder* picker = s.folderPicker();
        QVERIFY(picker && picker->hWnd()->isVisible());

        std::atomic<bool> answered{false};
        std::string time;
        std::thread organiser([&] {
            sim::SimOrganiser org(pty_->master());
            if (!org.link(5000)) return;
            const sim::Reply r = org.request("TIME");
            if (r.kind == sim::Reply::Data) time = r.payload;
            answered = true;
        });
        const bool done = waitFor([&] { return answered.load(); }, 10000);
        organiser.join();
        QVERIFY(done);
        QCOMPARE(time.size(), std::size_t{19});
        QVERIFY(s.folderPicker() == picker && picker->hWnd()->isVisible());
        QCOMPARE(s.loop().nestedLoops(), uint64_t{0});

        // Cancel keeps the folder; OK takes the chosen one into the settings, the INI file and
        // the folder button's tool tip.
        picker->hWnd()->close();
        settle();
        QVERIFY(!s.folderPicker());
        QCOMPARE(s.app().settings().DownloadPath, before);
        s.widget().folderButton()->click();
        picker = s.folderPicker();
        QVERIFY(picker);
        picker->select(picked.toStdString());
        picker->okButton()->click();
        settle();
        QVERIFY(!s.folderPicker());
        QCOMPARE(QString::fromStdString(s.app().settings().DownloadPath), picked);
        const std::string ini = test::ReadFile(home_->file("config/Kestrel.ini"));
        QVERIFY2(ini.find("DownloadPath=" + picked.toStdString() + "\r\n") != std::string::npos,
                 ini.c_str());
        QVERIFY(s.widget().folderButton()->toolTip().contains(picked));
    }

    // Real message boxes: a warning opens without waiting while the server runs, and the close
    // ends the program only once its own warning has been read.
    void noticesOpenWithoutWaitingAndTheCloseWaitsForThem() {
        auto& s = open();
        s.widget().handlers().messageBox = nullptr;
        click(s.widget().startStopButton());
        s.openUrl = [](const std::string&) { return false; };
        s.widget().openFolderAction()->trigger();
        QCOMPARE(s.widget().openNotices(), 1);
        QCOMPARE(VisibleBoxes(), 1);

        std::atomic<bool> answered{false};
        std::thread organiser([&] {
            sim::SimOrganiser org(pty_->master());
            if (!org.link(5000)) return;
            answered = org.request("TIME").kind == sim::Reply::Data;
        });
        const bool done = waitFor([&] { return answered.load(); }, 10000);
        organiser.join();
        QVERIFY(done);
        QCOMPARE(s.loop().nestedLoops(), uint64_t{0});
        auto okOfTheBox = []() -> QAbstractButton* {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) return box->button(QMessageBox::Ok);
            }
            return nullptr;
        };
        QAbstractButton* ok = okOfTheBox();
        QVERIFY(ok);
        ok->click();
        settle();
        QCOMPARE(s.widget().openNotices(), 0);

        // The position store cannot be written: the close warns, and waits for the warning.
        click(s.widget().startStopButton());
        QVERIFY(!s.app().server().running());
        QVERIFY(QDir().mkpath(QString::fromStdString(RegistryFilePath())));
        s.logic().pbShutDown_Click();
        QVERIFY(s.logic().closed());
        QVERIFY(!s.widget().isVisible());
        QCOMPARE(s.widget().openNotices(), 1);
        QVERIFY(!s.loop().quitRequested());
        ok = okOfTheBox();
        QVERIFY(ok);
        ok->click();
        settle();
        QVERIFY(s.loop().quitRequested());
    }

    // The desktop session ends: the program goes at once, whatever notice is still open.
    void aSessionEndWaitsForNoNotice() {
        auto& s = open();
        s.widget().handlers().messageBox = nullptr;
        s.openUrl = [](const std::string&) { return false; };
        s.widget().openFolderAction()->trigger();
        QCOMPARE(s.widget().openNotices(), 1);
        s.sessionEnd();
        QVERIFY(s.logic().closed());
        QVERIFY(s.loop().quitRequested());
    }

    // A failed start-up: its report stays on the screen until read, then start() gives up.
    void aFailedStartUpWaitsForItsReport() {
        test::WriteFile(home_->file("config"), "not a folder");  // the INI file cannot be made
        auto& s = create();
        s.widget().handlers().messageBox = nullptr;
        QString seen;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                seen = box->windowTitle();
                box->button(QMessageBox::Ok)->click();
            }
        });
        const Status started = s.start();
        QVERIFY(!started.ok());
        QCOMPARE(seen, QString("Oops, Kestrel Error"));
        QCOMPARE(s.widget().openNotices(), 0);
        QVERIFY(!s.widget().isVisible());
    }

    void theDebugLinkTakesClicksOverItsWholeArea() {
        auto& s = open(true);
        QLabel* label = s.widget().debugLabel();
        const QRect r = label->geometry();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x : {r.left(), r.center().x(), r.right()}) {
                QVERIFY2(s.widget().childAt(x, y) == label,
                         qPrintable(QString("at %1,%2").arg(x).arg(y)));
            }
        }
        // The version label still shows its tool tip where it does not lie under the link.
        QLabel* version = s.widget().versionLabel();
        QCOMPARE(
            s.widget().childAt(version->geometry().right() - 1, version->geometry().bottom() - 1),
            version);
    }

    void longWarningLinesWrapAndCarryTheirWholeText() {
        auto& s = open();
        auto& w = s.widget();
        const double k = w.pixelsPerTwip();
        auto plain = [](QLabel* l) {
            return l->text().remove(QChar(0x200B)).replace('\n', ' ').simplified();
        };
        const std::string hint =
            "Permission denied: add your user to the group 'dialout' (then log in again)";
        s.logic().ShowWarning("Port COM1 open error!", hint);
        QLabel* l2 = w.bottomText(2);
        QLabel* l3 = w.bottomText(3);
        QVERIFY(l3->wordWrap());
        QCOMPARE(l3->toolTip(), QString::fromStdString(hint));
        QVERIFY2(ShowsAllOf(l3), qPrintable(QString("%1x%2").arg(l3->width()).arg(l3->height())));
        QCOMPARE(plain(l3), QString::fromStdString(hint));
        QVERIFY(l3->geometry().top() >= l2->geometry().bottom() - 1 ||
                l3->geometry().top() >= l2->y() + l2->fontMetrics().height());

        // The texts that were cut before ("is the ada...", the in-use text) show whole; a text
        // too long for the panel makes it grow over the keys, never over the buttons.
        const struct {
            std::string line1, line2;
        } rows[] = {
            {"Port COM33 is not accessible!",
             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0 is missing: is the "
             "adapter plugged in?"},
            {"Port COM33 is in use by another application!",
             "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0 "
             "is open in another program"},
            {"COM33: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0: Permission "
             "denied: add your user to the group 'dialout' (then log in again)",
             ""},
        };
        for (const auto& row : rows) {
            s.logic().ShowWarning(row.line1, row.line2);
            QVERIFY2(ShowsWhole(l2), qPrintable(l2->text()));
            QCOMPARE(plain(l2), QString::fromStdString(row.line1));
            if (!row.line2.empty()) {
                QVERIFY2(ShowsAllOf(l3), qPrintable(l3->text()));
                QCOMPARE(plain(l3), QString::fromStdString(row.line2));
                QVERIFY(l3->geometry().top() >= l2->geometry().bottom() ||
                        (!l2->wordWrap() && l3->y() >= l2->y() + l2->fontMetrics().height()));
            }
            QVERIFY(!plain(l2).endsWith(QChar(0x2026)) && !plain(l3).endsWith(QChar(0x2026)));
            QVERIFY(l3->geometry().bottom() < w.setupButton()->geometry().top());
            QVERIFY(l2->font().pointSizeF() >= 6.7);
        }
        QVERIFY(w.grownPanel()->isVisible());
        // A short text keeps the panel as designed: one line 2, no growth.
        s.logic().ShowWarning("Port COM3 open error!", "x");
        QVERIFY(!l2->wordWrap());
        QVERIFY(!w.grownPanel()->isVisible());
        QVERIFY(l3->geometry().bottom() <=
                ui::Twips(k, 0, 0, 0, 3220).translated(w.origin()).bottom());
        s.logic().ShowClear();
        QVERIFY(!w.grownPanel()->isVisible());
    }

    // The adapter is pulled: the window says that the server waits for it (not "Click
    // Start!"), Start/Stop reads Stop, and Stop ends the wait.
    void aLostDeviceIsWaitedForAndStopEndsTheWait() {
        auto& s = open();
        auto& w = s.widget();
        click(w.startStopButton());
        QCOMPARE(s.logic().state(), WindowState::WaitLink);
        pty_->closeMaster();
        QTRY_COMPARE_WITH_TIMEOUT(Text(w.displayLine(1)).trimmed(), QString("Device lost"), 5000);
        QCOMPARE(Text(w.displayLine(2)).trimmed(), QString("Waiting for it"));
        QVERIFY(w.warningLabel()->isVisible());
        QVERIFY(w.bottomText(2)->toolTip().contains("was lost (unplugged?)"));
        QCOMPARE(w.bottomText(3)->toolTip(),
                 QString("Waiting for it to come back: Stop ends the wait"));
        QCOMPARE(Caption(w.startStopButton()), QString("Stop"));
        QVERIFY(!w.setupButton()->isEnabled());
        click(w.startStopButton());
        QVERIFY(!s.app().server().waitingForDevice());
        QCOMPARE(Caption(w.startStopButton()), QString("Start"));
        QVERIFY(w.setupButton()->isEnabled());
        QVERIFY(Text(w.displayLine(2)).trimmed() != QString("Waiting for it"));
    }

    // Readable on today's screens: by default the display's capitals are 14 pixels high or more;
    // the picture scales with the window, crisp (drawn from its SVG), keeping its proportions.
    void theDisplayIsReadableAndScalesWithTheWindow() {
        auto& s = open();
        auto& w = s.widget();
        const QFontMetrics lcd(w.displayLine(1)->font());
        QVERIFY2(lcd.capHeight() >= ui::MainWindowWidget::kDisplayCapHeight,
                 qPrintable(QString::number(lcd.capHeight())));
        QVERIFY(w.zoom() > 1.0);
        const double k1 = ui::PixelsPerTwip(&w);
        const QSize design(qRound(2370 * k1), qRound(4650 * k1));
        QCOMPARE(w.minimumSize(), design);
        auto ratio = [](const QRect& r) { return double(r.width()) / r.height(); };
        const double pictureRatio = 2370.0 / 4410.0;
        QVERIFY(std::abs(ratio(w.background()->geometry()) - pictureRatio) < 0.01);

        // Wider than the design's proportions: the height sets the zoom, the picture is centred.
        w.resize(design.width() * 3, design.height() * 2);
        QApplication::processEvents();
        QVERIFY(std::abs(w.zoom() - 2.0) < 0.01);
        const QRect bg = w.background()->geometry();
        QVERIFY(std::abs(ratio(bg) - pictureRatio) < 0.01);
        QVERIFY(std::abs(bg.center().x() - w.width() / 2) <= 1);
        QVERIFY(std::abs(bg.height() - design.height() * 2 * 4410 / 4650) <= 2);
        // The display's text grows with it, and still shows its 16 characters.
        QVERIFY(QFontMetrics(w.displayLine(1)->font()).capHeight() >=
                ui::MainWindowWidget::kDisplayCapHeight);
        QVERIFY(QFontMetrics(w.displayLine(1)->font()).horizontalAdvance("1234567890123456") <=
                w.displayLine(1)->width());
        QVERIFY(w.displayLine(1)->geometry().left() > bg.left());
        QVERIFY(w.startStopButton()->geometry().bottom() < bg.bottom() + w.height() / 8);
        // Back to the design's size: everything as designed, at zoom 1.
        w.resize(design);
        QApplication::processEvents();
        QVERIFY(std::abs(w.zoom() - 1.0) < 0.01);
        QCOMPARE(w.origin(), QPoint(0, 0));
    }

    void buttonsHaveMnemonicsAndCtrlQQuits() {
        auto& s = open();
        auto& w = s.widget();
        QCOMPARE(Caption(w.setupButton()), QString("Setup..."));
        QCOMPARE(Caption(w.hideButton()), QString("Hide"));
        QCOMPARE(Caption(w.shutDownButton()), QString("Shut Down"));
        std::set<int> keys;
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(w.startStopButton()),
                                   static_cast<QAbstractButton*>(w.setupButton()),
                                   static_cast<QAbstractButton*>(w.hideButton()),
                                   static_cast<QAbstractButton*>(w.shutDownButton())}) {
            const QKeySequence k = QKeySequence::mnemonic(b->text());
            QVERIFY2(!k.isEmpty(), qPrintable(b->text()));
            QVERIFY(keys.insert(k[0].toCombined()).second);
        }
        QVERIFY(keys.insert(w.folderButton()->shortcut()[0].toCombined()).second);
        s.logic().pbStartStop_Click();
        settle();
        QCOMPARE(QKeySequence::mnemonic(w.startStopButton()->text()),
                 QKeySequence(Qt::ALT | Qt::Key_S));

        QCOMPARE(w.quitAction()->shortcut(), QKeySequence(QKeySequence::Quit));
        QVERIFY(w.actions().contains(w.quitAction()));
        QCOMPARE(w.contextMenuPolicy(), Qt::ActionsContextMenu);
        s.app().server().setState(WindowState::Connect);
        settle();
        w.quitAction()->trigger();  // like Shut Down: asks during a link
        QVERIFY(answerQuestion(false));
        QVERIFY(!s.logic().closed());
        w.quitAction()->trigger();
        QVERIFY(answerQuestion(true));
        QVERIFY(s.logic().closed());
    }

    void openedUrl(const QUrl& url) { opened_.push_back(url); }

    void theDownloadFolderOpensInTheFileManager() {
        auto& s = open();
        const QString folder = QString::fromStdString(s.app().settings().DownloadPath);
        QVERIFY(s.widget().folderButton()->toolTip().contains(folder));
        opened_.clear();
        QDesktopServices::setUrlHandler("file", this, "openedUrl");
        s.widget().openFolderAction()->trigger();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opened_.size(), std::size_t{1});
        QCOMPARE(opened_[0], QUrl::fromLocalFile(folder));
        QVERIFY(asked_.empty());
        QCOMPARE(s.widget().openFolderAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

        // No file manager: the user is told, with the folder to find by hand.
        s.openUrl = [](const std::string&) { return false; };
        s.widget().openFolderAction()->trigger();
        QCOMPARE(asked_.size(), std::size_t{1});
        QCOMPARE(asked_[0].title, std::string("Kestrel Warning"));
        QVERIFY(QString::fromStdString(asked_[0].text).contains(folder));

        // A newly picked folder becomes the tool tip.
        const QString picked = QString::fromStdString(home_->file("picked"));
        QVERIFY(QDir().mkpath(picked));
        s.runFolderPicker = [&](auto&&...) { return picked.toStdString(); };
        s.widget().folderButton()->click();
        QVERIFY(s.widget().folderButton()->toolTip().contains(picked));
    }

    void aPositionThatCannotBeSavedIsReportedAtTheEnd() {
        auto& s = open();
        // A folder where the position store belongs: the values cannot be written.
        const std::string store = RegistryFilePath();
        QVERIFY(QDir().mkpath(QString::fromStdString(store)));
        asked_.clear();
        QTest::mouseClick(s.widget().shutDownButton(), Qt::LeftButton);
        QVERIFY(s.logic().closed());
        QCOMPARE(asked_.size(), std::size_t{1});
        QCOMPARE(asked_[0].title, std::string("Kestrel Warning"));
        QCOMPARE(asked_[0].buttons, MsgButtons::Ok);
        QVERIFY2(asked_[0].text.rfind("The window position could not be saved:\r\n" + store + ": ",
                                      0) == 0,
                 asked_[0].text.c_str());
    }

    void aSavedPositionOffEveryScreenComesBackOntoOne() {
        // Saved on a screen that is gone: far to the right and below.
        QVERIFY(WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "XPos", "30000").ok());
        QVERIFY(WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "YPos", "30000").ok());
        auto& s = open();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen.contains(s.widget().frameGeometry()),
                 qPrintable(QString("%1,%2").arg(s.widget().x()).arg(s.widget().y())));
    }

    void setupKeepsAnAdapterChosenByItsStableName() {
        auto& s = open();
        test::TempDir dev;
        QVERIFY(QDir().mkpath(QString::fromStdString(dev.file("serial/by-id"))));
        test::WriteFile(dev.file("ttyUSB0"), "");
        QVERIFY(QFile::link("../../ttyUSB0", QString::fromStdString(
                                                 dev.file("serial/by-id/usb-Test_Adapter-if00"))));
        s.devRoot = dev.path();
        for (int p = 1; p <= 4; ++p)
            QVERIFY(s.app().portMap().setOverride(p, home_->file("none" + std::to_string(p))));
        QVERIFY(throughSetup(s, [](ui::frmSetup* dialog) {
            emit dialog->deviceList()->itemActivated(dialog->deviceList()->item(0));
            dialog->okButton()->click();
        }));
        const std::string byId = "/dev/serial/by-id/usb-Test_Adapter-if00";
        QCOMPARE(s.app().port().CommPort(), int16_t{33});
        QCOMPARE(s.app().portMap().devicePath(33), std::optional<std::string>(byId));
        const std::string ini = test::ReadFile(home_->file("config/Kestrel.ini"));
        QVERIFY2(ini.find("[Ports]\r\nCOM33=" + byId + "\r\n") != std::string::npos, ini.c_str());
    }

    void theProbeNeverOpensTheConsoleAndGivesReasons() {
        test::PtyPair console;
        struct stat st {};
        QCOMPARE(stat(console.slavePath().c_str(), &st), 0);
        const std::string list = home_->file("consoles");
        test::WriteFile(list, "ttyS0 -W- (EC p a) " + std::to_string(major(st.st_rdev)) + ":" +
                                  std::to_string(minor(st.st_rdev)) + "\n");
        auto& s = create(false, [&](AppOptions& o) { o.consoleList = list; });
        if (!s.start()) qFatal("start-up failed");
        QVERIFY(s.app().portMap().setOverride(2, console.slavePath()));
        QVERIFY(s.app().portMap().setOverride(3, home_->file("unplugged")));
        const ProbeResult c = s.probe(2);
        QCOMPARE(c.result, static_cast<int16_t>(PortResult::InUse));
        QCOMPARE(c.reason, ConsoleReason(console.slavePath()));
        QCOMPARE(console.read(100), Bytes());  // not opened, so no "AT"
        const ProbeResult missing = s.probe(3);
        QCOMPARE(missing.result, static_cast<int16_t>(PortResult::Missing));
        QCOMPARE(missing.reason,
                 home_->file("unplugged") + " is missing: is the adapter plugged in?");
        QCOMPARE(s.probe(1).result, static_cast<int16_t>(PortResult::Free));
    }

    void traceGoesToItsEchoWhetherTheDebugWindowIsOpenOrNot() {
        std::vector<std::string> lines;
        auto& s = create(true);
        s.setTraceEcho([&](const std::string& line) { lines.push_back(line); });
        if (!s.start()) qFatal("start-up failed");
        s.logic().pbStartStop_Click();
        auto has = [&](const char* text) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(text) != std::string::npos;
            });
        };
        QVERIFY(has("starting PLP"));
        // Opening and closing the debug window leaves the trace running.
        s.logic().lblDebug_Click();
        s.logic().lblDebug_Click();
        QVERIFY(!s.debugWindow()->isVisible());
        lines.clear();
        s.logic().pbStartStop_Click();
        QVERIFY(has("PLP stopping"));
    }

    // End to end: the Organiser links, asks for the time and shuts the program down; the window
    // follows every step and closes by itself.
    // A 64 KB block file goes to the Organiser over a line as slow as a real 9600-baud one: the
    // window keeps handling its events all along (nothing waits for the line), and a Stop is
    // handled between two frames.
    void theWindowStaysResponsiveDuringA64KbTransferAt9600Baud() {
        auto& s = open();
        Bytes block(65000, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        Bytes file =
            "ORG" + Bytes{static_cast<char>((block.size() >> 8) & 0xFF),
                          static_cast<char>(block.size() & 0xFF), static_cast<char>(128 + 3)};
        test::WriteFile(s.app().settings().DownloadPath + "/Big.ob3", file + block);
        click(s.widget().startStopButton());

        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        sim::PacedLine line(pair[1], pty_->master(), 9600);
        std::atomic<int64_t> received{0};
        std::atomic<bool> stop{false};
        std::thread organiser([&] {
            sim::SimOrganiser org(pair[0]);
            if (!org.link(5000) || org.request("FTRAN").kind != sim::Reply::Data) return;
            if (org.request(Bytes("\x00\x00\x03", 3) + "BIG").kind != sim::Reply::Data) return;
            while (!stop) {
                const sim::Reply r = org.request(Bytes("\x03\xFF", 2));
                if (r.kind != sim::Reply::Data) return;
                received += static_cast<int64_t>(r.payload.size());
            }
        });

        // A 20 ms timer of the window's loop, while blocks cross the slow line.
        QElapsedTimer clock;
        clock.start();
        int64_t last = 0, longestGap = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(20);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
        });
        last = clock.elapsed();
        tick.start();
        QVERIFY(waitFor([&] { return received.load() >= 2000; }, 20000));
        const int64_t before = received.load();
        waitFor([] { return false; }, 2000);
        tick.stop();
        QVERIFY(received.load() > before);  // the transfer went on meanwhile
        QCOMPARE(s.logic().state(), WindowState::Upload);
        QVERIFY(s.widget().progressBar()->isVisible());
        QVERIFY(ticks > 0);
        // A blocking write would hold the loop for whole frames at a time (a block takes 270 ms at
        // 9600 baud, a queue of them seconds); a loaded machine may add a little.
        QVERIFY2(longestGap < 1000,
                 qPrintable(QString("the loop stood still for %1 ms").arg(longestGap)));

        // Stop, answered Yes: the server stops at once, not at the end of the file.
        click(s.widget().startStopButton());
        QVERIFY(answerQuestion(true));
        QCOMPARE(s.logic().state(), WindowState::Offline);
        QCOMPARE(s.loop().nestedLoops(), uint64_t{0});
        stop = true;
        organiser.join();
        QVERIFY(received.load() < static_cast<int64_t>(block.size()));
        close(pair[0]);
        close(pair[1]);
    }

    // A file from the Organiser: a line in the journal, a row in Transfers..., opened from there.
    void aTransferIsJournalledAndListed() {
        auto& s = open();
        QTest::mouseClick(s.widget().startStopButton(), Qt::LeftButton);
        std::atomic<bool> done{false};
        std::thread organiser([&] {
            sim::SimOrganiser org(pty_->master());
            if (org.link(5000) && org.request("FTRAN").kind == sim::Reply::Data &&
                org.request(std::string("\0\1\0SALES", 8)).kind == sim::Reply::Data &&
                org.request("\2Smith").kind == sim::Reply::Data) {
                (void)org.request(std::string("\1", 1));
                (void)org.request(std::string("\0\0\0NONE", 7));  // refused: 189
            }
            done = true;
        });
        QTreeWidget* list = s.transfersWindow().list();
        const bool listed = waitFor([&] { return list->topLevelItemCount() == 2; }, 10000);
        organiser.join();
        QVERIFY(done);
        QVERIFY(listed);
        QCOMPARE(list->topLevelItem(0)->text(4), QString("189 file not found"));
        QCOMPARE(list->topLevelItem(1)->text(2), QString("Sales.odb"));
        QCOMPARE(list->topLevelItem(1)->text(4), QString("ok"));
        const std::string journal = test::ReadFile(home_->file("state/kestrel/transfers.log"));
        QVERIFY2(journal.find("\treceived\tFTRAN\tSALES\t") != std::string::npos, journal.c_str());

        QCOMPARE(s.widget().transfersAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(s.widget().actions().contains(s.widget().transfersAction()));
        s.widget().transfersAction()->trigger();
        QVERIFY(s.transfersWindow().isVisible());
        list->setCurrentItem(list->topLevelItem(1));
        opened_.clear();
        QDesktopServices::setUrlHandler("file", this, "openedUrl");
        QTest::mouseClick(s.transfersWindow().openButton(), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opened_.size(), std::size_t{1});
        QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(
                                 s.app().settings().DownloadPath + "/Sales.odb")));
        // Closing the main window closes the list too.
        s.widget().close();
        QVERIFY(!s.transfersWindow().isVisible());
    }

    void aWholeSessionAgainstTheSimulatedOrganiser() {
        auto& s = open(true);
        s.logic().lblDebug_Click();
        click(s.widget().startStopButton());
        QCOMPARE(s.logic().state(), WindowState::WaitLink);

        std::atomic<int> step{0};
        std::string time;
        std::thread organiser([&] {
            sim::SimOrganiser org(pty_->master());
            if (!org.link(5000)) return;
            step = 1;
            auto r = org.request("TIME");
            if (r.kind == sim::Reply::Data) time = r.payload;
            step = 2;
            if (!org.link(5000)) return;
            if (org.request("SHUTDOWN").kind == sim::Reply::Data) step = 3;
            org.disconnect();
        });
        auto guard = s.loop().createTimer();
        guard->setHandler([&] { s.loop().quit(-1); });
        guard->arm(20000);
        const int code = s.run();
        organiser.join();
        QCOMPARE(code, 0);
        QCOMPARE(step.load(), 3);
        QCOMPARE(time.size(), std::size_t{19});
        QVERIFY(s.logic().closed());
        QVERIFY(!s.widget().isVisible());
        // The bytes sent for TIME were counted; the trace saw the frames.
        QCOMPARE(Text(s.widget().counterLabel(3)).toInt() >= 19, true);
        QVERIFY(s.app().trace().log().find("DATA\tlen=4\tTIME") != std::string::npos);
    }
    // Stop during a transfer opens its question; while it is open the Organiser cuts the
    // transfer and asks for EXIT. The question was about the transfer, so a late Yes changes
    // nothing: the server stays stopped by the Organiser (not "Server Offline"). With
    // OnExitAskUser the EXIT's own question takes the place of the first: never two boxes at once,
    // and Yes to it stops the server. Nothing runs a nested event loop meanwhile.
    void stopThenExitWhileTheQuestionIsOpen_data() {
        QTest::addColumn<bool>("askUser");
        QTest::newRow("OnExitAskUser=False") << false;
        QTest::newRow("OnExitAskUser=True") << true;
    }
    void stopThenExitWhileTheQuestionIsOpen() {
        QFETCH(bool, askUser);
        auto& s = open();
        s.app().settings().OnExitAskUser = askUser;
        Bytes block(3000, 'b');
        Bytes file = "ORG" + Bytes{static_cast<char>((block.size() >> 8) & 0xFF),
                                   static_cast<char>(block.size() & 0xFF), static_cast<char>(131)};
        test::WriteFile(s.app().settings().DownloadPath + "/Big.ob3", file + block);
        click(s.widget().startStopButton());

        std::atomic<int> step{0};
        std::atomic<bool> go{false};
        std::thread organiser([&] {
            sim::SimOrganiser org(pty_->master());
            if (!org.link(5000) || org.request("FTRAN").kind != sim::Reply::Data) return;
            if (org.request(Bytes("\x00\x00\x03", 3) + "BIG").kind != sim::Reply::Data) return;
            if (org.request(Bytes("\x03\xFF", 2)).kind != sim::Reply::Data) return;
            step = 1;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!org.link(5000)) return;  // a new link cuts the transfer
            if (org.request("EXIT").kind != sim::Reply::Data) return;
            org.disconnect();  // the request ends with the link, and EXIT takes effect
            step = 2;
        });
        // A failed check returns early: the Organiser is let go and joined all the same.
        struct Join {
            std::thread& t;
            std::atomic<bool>& go;
            ~Join() {
                go = true;
                if (t.joinable()) t.join();
            }
        } join{organiser, go};
        int most = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, VisibleBoxes()); });
        sample.start(5);

        QVERIFY(waitFor([&] { return step == 1; }, 10000));
        settle();
        QCOMPARE(s.logic().state(), WindowState::Upload);
        click(s.widget().startStopButton());
        QMessageBox* stopBox = s.widget().questionBox();
        QVERIFY(stopBox && stopBox->isVisible());
        QCOMPARE(stopBox->text().toStdString(), s.app().texts().ErrorMessages[4]);
        QPointer<QMessageBox> first = stopBox;
        go = true;
        QVERIFY(waitFor([&] { return step == 2; }, 10000));
        const Texts& texts = s.app().texts();
        if (askUser) {
            QVERIFY(
                waitFor([&] { return s.app().server().openQuestion() == Question::OnExit; }, 5000));
            settle();
            QVERIFY(s.widget().questionBox() && s.widget().questionBox() != first);
            QVERIFY(!first || !first->isVisible());
            QCOMPARE(s.widget().questionBox()->text().toStdString(), texts.OnExitAskText);
            QVERIFY(s.app().server().running());  // EXIT waits for its answer
        } else {
            QVERIFY(waitFor([&] { return s.logic().state() == WindowState::OnExit; }, 5000));
            QVERIFY(first && first->isVisible());  // the Stop question is still open
        }
        QVERIFY(answerQuestion(true));
        organiser.join();
        sample.stop();
        QCOMPARE(s.logic().state(), WindowState::OnExit);
        QVERIFY(!s.app().server().running());
        // The display has the Organiser's stop, not "Server Offline" (the text scrolls).
        const DisplayPair& offline = texts.DisplayStrings[TextIndex(WindowState::Offline)];
        QVERIFY(Text(s.widget().displayLine(1)).trimmed().toStdString() !=
                TrimBlanks(offline.line1));
        QCOMPARE(Caption(s.widget().startStopButton()), QString("Start"));
        QCOMPARE(most, 1);
        QCOMPARE(s.loop().nestedLoops(), uint64_t{0});
    }
};

QTEST_MAIN(MainWindowWidgetTest)
#include "main_window_widget_test.moc"
