// The main window's widgets under the real logic: buttons, states, counters, warnings, caption,
// the close box, the debug label, the setup dialog through Setup..., and a whole session against
// the simulated Organiser over a pseudo-terminal.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/ui/debug_window.h"
#include "app/ui/setup_dialog.h"
#include "app/ui/window_session.h"
#include "diag/line_watch.h"
#include "platform/number_format.h"
#include "simorg/sim_organiser.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

using namespace kestrel;

namespace {

QString Text(const QLabel* l) {
    return l->text();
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

    // A session on the pseudo-terminal (COM1 maps to its slave), in a scratch home.
    ui::WindowSession& open(bool debug = false) {
        AppOptions o;
        o.device = pty_->slavePath();
        o.searchPorts = false;
        o.debug = debug;
        session_ = std::make_unique<ui::WindowSession>(o);
        session_->widget().handlers().messageBox = [this](const std::string& title,
                                                          const std::string& text, MsgIcon,
                                                          MsgButtons buttons, bool) {
            asked_.push_back({title, text, buttons});
            return buttons == MsgButtons::Ok ? MsgResult::Ok : answer_;
        };
        if (session_->start()) qFatal("start-up failed");
        return *session_;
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
        QCOMPARE(w.startStopButton()->text(), QString("Start"));
        QVERIFY(w.startStopButton()->isEnabled());
        QVERIFY(w.setupButton()->isEnabled());
        for (int i = 0; i < 4; ++i) QVERIFY(w.counterLabel(i)->isVisible());

        QTest::mouseClick(w.startStopButton(), Qt::LeftButton);
        QCOMPARE(s.logic().state(), int(kStateWaitLink));
        QCOMPARE(w.startStopButton()->text(), QString("Stop"));
        QVERIFY(!w.setupButton()->isEnabled());
        QCOMPARE(Text(w.displayLine(1)), QString("Waiting for link"));

        QTest::mouseClick(w.startStopButton(), Qt::LeftButton);  // state 5: no question
        QVERIFY(asked_.empty());
        QCOMPARE(s.logic().state(), int(kStateOffline));
        QCOMPARE(w.startStopButton()->text(), QString("Start"));
        QVERIFY(w.setupButton()->isEnabled());
        QVERIFY(Text(w.displayLine(1)) != welcome1 || Text(w.displayLine(2)) != welcome2);
    }

    void countersShowGroupingAndMegabytes_data() {
        QTest::addColumn<QChar>("decimal");
        QTest::addColumn<QChar>("thousands");
        QTest::newRow("point") << QChar('.') << QChar(',');
        QTest::newRow("comma") << QChar(',') << QChar('.');
    }
    void countersShowGroupingAndMegabytes() {
        QFETCH(QChar, decimal);
        QFETCH(QChar, thousands);
        SetUserNumberFormat({decimal.toLatin1(), thousands.toLatin1()});
        auto& s = open();
        for (int i = 0; i < 1000; ++i) s.app().server().SetStats(3, 1);
        for (int i = 0; i < 5000; ++i) s.app().server().SetStats(2, 200);
        s.app().server().SetStats(1, 999);
        auto& w = s.widget();
        QCOMPARE(Text(w.counterLabel(0)), QString("1") + thousands + "000");
        QCOMPARE(Text(w.counterLabel(3)), QString("1") + decimal + "00Mb");
        QCOMPARE(Text(w.counterLabel(1)), QString("999"));
        s.app().server().SetStats(0, 0);
        for (int i = 0; i < 4; ++i) QCOMPARE(Text(w.counterLabel(i)), QString("0"));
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

    void minimizedCaptionCarriesTheStateText() {
        auto& s = open();
        auto& w = s.widget();
        const std::string& line1 = s.app().texts().DisplayStrings[kStateOffline].line1;
        w.showMinimized();
        QVERIFY(w.isMinimized());
        QVERIFY2(w.windowTitle().startsWith("Kestrel - "), qPrintable(w.windowTitle()));
        QVERIFY(w.windowTitle().contains(QString::fromLatin1(line1.c_str()).trimmed()));
        w.showNormal();
        QCOMPARE(w.windowTitle(), QString("Kestrel"));
    }

    void theCloseBoxAsksDuringALinkAndMayBeRefused() {
        auto& s = open();
        s.logic().pbStartStop_Click();
        s.logic().setState(kStateConnect);
        answer_ = MsgResult::No;
        QVERIFY(!s.widget().close());
        QCOMPARE(asked_.size(), std::size_t{1});
        QCOMPARE(asked_[0].buttons, MsgButtons::YesNo);
        QVERIFY(s.widget().isVisible());
        QVERIFY(!s.logic().closed());
        answer_ = MsgResult::Yes;
        QVERIFY(s.widget().close());
        QVERIFY(s.logic().closed());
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
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<ui::frmSetup*>(QApplication::activeModalWidget());
            if (!dialog || seen) return;
            seen = true;
            poll.stop();
            QCOMPARE(dialog->statusLabel()->text(), QString("COM1 is available"));
            QCOMPARE(dialog->logic().status(2).text, std::string("COM2 is not accessible"));
            QTest::mouseClick(dialog->portBox(), Qt::LeftButton);
            QTest::keyClicks(dialog->portBox(), "9");
            dialog->autoStartBox()->setChecked(true);
            dialog->baudOption(2400)->click();
            dialog->okButton()->click();
        });
        poll.start();
        s.widget().setupButton()->click();
        QVERIFY(seen);
        QCOMPARE(s.app().port().CommPort(), int16_t{9});
        QCOMPARE(s.app().port().Settings(), std::string("2400,N,8,1"));
        QVERIFY(s.app().settings().AutoStart);
        QCOMPARE(s.logic().state(), int(kStateWaitLink));  // AutoStart after the dialog
        QCOMPARE(s.widget().startStopButton()->text(), QString("Stop"));
    }

    // End to end: the Organiser links, asks for the time and shuts the program down; the window
    // follows every step and closes by itself.
    void aWholeSessionAgainstTheSimulatedOrganiser() {
        auto& s = open(true);
        s.logic().lblDebug_Click();
        QTest::mouseClick(s.widget().startStopButton(), Qt::LeftButton);
        QCOMPARE(s.logic().state(), int(kStateWaitLink));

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
};

QTEST_MAIN(MainWindowWidgetTest)
#include "main_window_widget_test.moc"
