// The setup dialog: opening probes and selections, the status colours and texts, the number box,
// "check", OK and Cancel; first the logic on scripted probe results, then the widgets over it.
#include "app/ui/setup_dialog.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>
#include <set>

#include "app/ui/qt_event_loop.h"
#include "app/ui/setup_logic.h"
#include "common/unique_fd.h"
#include "serial/port_map.h"
#include "support/tcp_listener.h"

using kestrel::Rgb;
using kestrel::SetupLogic;
using kestrel::SetupValues;

namespace {

// A reason far wider than the dialog.
const std::string kLongReason =
    "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0 is "
    "missing: is the adapter plugged in?";

// Probe results by port; ports not listed are missing (5). Counts every probe.
struct FakeProbe {
    std::map<int, int> results;
    std::map<int, int> calls;
    std::map<int, std::string> reasons;
    SetupLogic::Probe fn() {
        return [this](int16_t p) -> kestrel::ProbeResult {
            ++calls[p];
            auto it = results.find(p);
            auto why = reasons.find(p);
            return {it == results.end() ? 5 : it->second, why == reasons.end() ? "" : why->second};
        };
    }
};

// WCAG contrast of two colours.
double Contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto ch = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return p;
}

// A stand-in /dev with one USB adapter and its stable name.
struct FakeDev {
    QTemporaryDir dir;
    FakeDev() {
        QDir(dir.path()).mkpath("serial/by-id");
        QFile(dir.path() + "/ttyUSB0").open(QIODevice::WriteOnly);
        QFile::link("../../ttyUSB0", dir.path() + "/serial/by-id/usb-Test_Adapter-if00");
    }
    std::string path() const { return dir.path().toStdString(); }
};

SetupValues Values(int port, bool autoPort, const std::string& settings = "9600,N,8,1") {
    SetupValues v;
    v.commPort = static_cast<int16_t>(port);
    v.autoPort = autoPort;
    v.settings = settings;
    return v;
}

// A connect to the loopback port that is left under way (non-blocking, never waited for).
kestrel::UniqueFd ConnectUnderWay(int port) {
    kestrel::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return s;
}

// The list entry whose text starts with `start`.
QListWidgetItem* Entry(const kestrel::ui::frmSetup& dialog, const QString& start) {
    for (int i = 0; i < dialog.deviceList()->count(); ++i)
        if (dialog.deviceList()->item(i)->text().startsWith(start))
            return dialog.deviceList()->item(i);
    return nullptr;
}

QColor TextColour(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

}  // namespace

class SetupDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void statusOfEachProbeResult_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("free") << 1 << QColor(0, 128, 0) << "COM7 is available";
        QTest::newRow("modem") << 2 << QColor(255, 128, 0) << "COM7 is used (modem)";
        QTest::newRow("device") << 3 << QColor(255, 128, 0) << "COM7 is used (device)";
        QTest::newRow("in use") << 4 << QColor(255, 0, 0) << "COM7 is in use";
        QTest::newRow("missing") << 5 << QColor(192, 0, 0) << "COM7 is not accessible";
        QTest::newRow("error") << 6 << QColor(255, 0, 0) << "COM7 reports error";
        QTest::newRow("cleared") << 0 << QColor(0, 0, 0) << "";
    }
    void statusOfEachProbeResult() {
        QFETCH(int, result);
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        const auto s = SetupLogic::StatusFor(7, result);
        QCOMPARE(QColor(s.colour.r, s.colour.g, s.colour.b), colour);
        QCOMPARE(QString::fromStdString(s.text), text);
    }

    void autoPortTakesTheFirstFreePortAndShowsEveryStatus() {
        FakeProbe probe{{{1, 1}, {2, 2}, {3, 4}}, {}, {}};
        SetupLogic logic(probe.fn());
        logic.Load(Values(3, true));
        QCOMPARE(logic.selectedPort(), 1);
        QCOMPARE(logic.statusLabel(), std::string("COM1 is available"));
        QCOMPARE(logic.status(2).text, std::string("COM2 is used (modem)"));
        QCOMPARE(logic.status(3).text, std::string("COM3 is in use"));
        QCOMPARE(logic.status(4).text, std::string("COM4 is not accessible"));
        QVERIFY(!probe.calls.count(5));  // found among COM1 to COM4: no further search
    }

    void autoPortSearchesOnAndProbesTheFoundPortAgain() {
        FakeProbe probe{{{1, 4}, {2, 2}, {7, 1}}, {}, {}};
        SetupLogic logic(probe.fn());
        logic.Load(Values(1, true));
        QCOMPARE(logic.selectedPort(), SetupLogic::kOtherPort);
        QCOMPARE(logic.portText(), std::string("7"));
        QCOMPARE(probe.calls[7], 2);
        QVERIFY(!probe.calls.count(8));
        QCOMPARE(logic.statusLabel(), std::string("COM7 is available"));
        QCOMPARE(logic.status(5).colour, (Rgb{0, 128, 0}));
        QVERIFY(logic.okEnabled());
    }

    void noFreePortLeavesTheNumberEmptyAndOkDisabled() {
        FakeProbe probe{{{1, 4}}, {}, {}};
        SetupLogic logic(probe.fn());
        logic.Load(Values(1, true));
        QCOMPARE(probe.calls.size(), std::size_t{32});
        QCOMPARE(logic.selectedPort(), SetupLogic::kOtherPort);
        QVERIFY(logic.portText().empty());
        QVERIFY(!logic.okEnabled());
        QCOMPARE(logic.statusLabel(), std::string("COM99  wasn't checked yet"));
    }

    void aConfiguredHighPortIsTypedInAndProbed() {
        FakeProbe probe{{{12, 3}}, {}, {}};
        SetupLogic logic(probe.fn());
        logic.Load(Values(12, false));
        for (int p = 1; p <= 4; ++p) QCOMPARE(probe.calls[p], 1);
        QCOMPARE(logic.selectedPort(), SetupLogic::kOtherPort);
        QCOMPARE(logic.portText(), std::string("12"));
        QCOMPARE(logic.statusLabel(), std::string("COM12 is used (device)"));
    }

    void aPortOfThreeDigitsFromTheSettingsIsKeptWhole() {
        FakeProbe probe{{{123, 1}}, {}, {}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(123, false));
        dialog.show();
        QCOMPARE(dialog.portBox()->text(), QString("123"));
        QCOMPARE(dialog.statusLabel()->text(), QString("COM123 is available"));
        QTest::keyClick(dialog.portBox(), Qt::Key_End);  // nothing selected: nothing to replace
        QTest::keyClicks(dialog.portBox(), "4");         // typing stays held to two digits
        QCOMPARE(dialog.portBox()->text(), QString("123"));
        QCOMPARE(dialog.beeps(), 1);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(dialog.accepted().has_value());
        QCOMPARE(dialog.accepted()->commPort, int16_t(123));
    }

    void typingTheNumberClearsItsStatusAndDecidesOk() {
        FakeProbe probe{{{2, 1}, {9, 2}}, {}, {}};
        SetupLogic logic(probe.fn());
        logic.Load(Values(2, false));
        logic.selectPort(5);
        QVERIFY(!logic.portBoxLocked());
        QVERIFY(logic.checkEnabled());
        QVERIFY(!logic.okEnabled());
        QVERIFY(!logic.check());  // empty: the dialog beeps, nothing probed
        logic.setPortText("09");
        QVERIFY(logic.okEnabled());
        QVERIFY(logic.check());
        QCOMPARE(logic.statusLabel(), std::string("COM9 is used (modem)"));
        logic.setPortText("0");
        QCOMPARE(logic.status(5).text, std::string());
        QCOMPARE(logic.status(5).colour, (Rgb{0, 0, 0}));
        logic.selectPort(2);
        QVERIFY(logic.portBoxLocked());
        QVERIFY(!logic.checkEnabled());
        QCOMPARE(logic.statusLabel(), std::string("COM2 is available"));
    }

    void okWritesTheChoicesAndCancelOnlyTheOpeningPort() {
        FakeProbe probe{{{3, 1}}, {}, {}};
        SetupLogic logic(probe.fn());
        SetupValues v = Values(3, true, "2400,N,8,1");
        v.dataFileType = 2;
        logic.Load(v);
        QCOMPARE(logic.baud(), 2400);
        QCOMPARE(logic.fileType(), 2);
        logic.selectBaud(1200);
        logic.selectFileType(3);
        logic.setAutoStart(true);
        logic.pressPortBox();
        logic.setPortText("14");
        const SetupValues ok = logic.accept();
        QCOMPARE(ok.commPort, int16_t{14});
        QCOMPARE(ok.settings, std::string("1200,N,8,1"));
        QVERIFY(ok.autoStart);
        QVERIFY(!ok.autoPort);
        QCOMPARE(ok.dataFileType, 3);
        QCOMPARE(logic.cancelPort(), int16_t{3});
    }

    void onlyDigitsBackspaceAndTabAreTyped() {
        for (char c : std::string("0123456789\b\t")) QVERIFY(SetupLogic::acceptsKey(c));
        for (char c : std::string("aZ -.,+\r")) QVERIFY(!SetupLogic::acceptsKey(c));
    }

    // The widgets.

    void theDialogColoursTheOptionsAndBeepsAtLetters() {
        FakeProbe probe{{{1, 1}, {2, 2}, {3, 4}}, {}, {}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(2, false));
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Kestrel Setup"));
        QCOMPARE(TextColour(dialog.portOption(1)), QColor(0, 128, 0));
        QCOMPARE(TextColour(dialog.portOption(2)), QColor(255, 128, 0));
        QCOMPARE(TextColour(dialog.portOption(3)), QColor(255, 0, 0));
        QCOMPARE(TextColour(dialog.portOption(4)), QColor(192, 0, 0));
        QCOMPARE(TextColour(dialog.baudOption(9600)), QColor(0, 128, 0));
        // 2400 and 1200 are as selectable as 9600: the ordinary text colour, not a disabled grey.
        for (int baud : {2400, 1200}) {
            QCOMPARE(TextColour(dialog.baudOption(baud)),
                     dialog.palette().color(QPalette::WindowText));
            QVERIFY(dialog.baudOption(baud)->isEnabled());
        }
        QVERIFY(dialog.portOption(2)->isChecked());
        QCOMPARE(dialog.statusLabel()->text(), QString("COM2 is used (modem)"));
        QCOMPARE(dialog.deviceLabel()->toolTip(), QString("COM2 = /dev/ttyS1"));
        QCOMPARE(dialog.portOption(3)->toolTip(), QString("COM3 = /dev/ttyS2"));
        QVERIFY(dialog.portBox()->isReadOnly());
        QVERIFY(!dialog.checkButton()->isEnabled());

        // A click into the locked box selects option 5; letters beep, digits go in.
        QTest::mouseClick(dialog.portBox(), Qt::LeftButton);
        QVERIFY(dialog.portOption(5)->isChecked());
        QVERIFY(!dialog.portBox()->isReadOnly());
        QVERIFY(!dialog.okButton()->isEnabled());
        QTest::keyClicks(dialog.portBox(), "x");
        QCOMPARE(dialog.beeps(), 1);
        QCOMPARE(dialog.portBox()->text(), QString());
        QTest::keyClicks(dialog.portBox(), "4a2");
        QCOMPARE(dialog.beeps(), 2);
        QCOMPARE(dialog.portBox()->text(), QString("42"));
        QVERIFY(dialog.okButton()->isEnabled());
        QTest::keyClick(dialog.portBox(), Qt::Key_Backspace);
        QTest::keyClick(dialog.portBox(), Qt::Key_Backspace);
        QVERIFY(!dialog.okButton()->isEnabled());
        QTest::mouseClick(dialog.checkButton(), Qt::LeftButton);
        QCOMPARE(dialog.beeps(), 3);  // "check" with an empty box
        QVERIFY(!probe.calls.count(42));
    }

    void okAndCancelFromTheButtons() {
        FakeProbe probe{{{1, 1}}, {}, {}};
        {
            kestrel::ui::frmSetup dialog(probe.fn(), nullptr, Values(1, false));
            dialog.baudOption(1200)->click();
            dialog.fileTypeBox()->setCurrentIndex(1);
            dialog.autoStartBox()->setChecked(true);
            dialog.portOption(4)->click();
            dialog.okButton()->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(dialog.accepted().has_value());
            QCOMPARE(dialog.accepted()->commPort, int16_t{4});
            QCOMPARE(dialog.accepted()->settings, std::string("1200,N,8,1"));
            QCOMPARE(dialog.accepted()->dataFileType, 1);
            QVERIFY(dialog.accepted()->autoStart);
        }
        {
            kestrel::ui::frmSetup dialog(probe.fn(), nullptr, Values(17, false));
            dialog.portOption(2)->click();
            dialog.cancelButton()->click();
            QVERIFY(!dialog.accepted().has_value());
            QCOMPARE(dialog.cancelPort(), int16_t{17});
        }
    }

    void theDeviceListOffersAUsbAdapterByItsNumber() {
        FakeDev dev;
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false), nullptr, dev.path());
        QListWidget* list = dialog.deviceList();
        QCOMPARE(list->count(), 2);
        QVERIFY2(list->item(0)->text().startsWith("COM33"), qPrintable(list->item(0)->text()));
        QVERIFY(list->item(0)->text().contains("usb-Test_Adapter-if00"));
        QVERIFY(list->item(0)->text().contains("/dev/ttyUSB0"));
        // Each listed device says its state (a file standing in for a device is no serial one).
        for (int i = 0; i < list->count(); ++i)
            QVERIFY2(list->item(i)->text().endsWith("   not a serial device"),
                     qPrintable(list->item(i)->text()));
        // The plain device name: its number only, no entry to keep.
        emit list->itemActivated(list->item(1));
        QVERIFY(dialog.portOption(5)->isChecked());
        QCOMPARE(dialog.portBox()->text(), QString("33"));
        QCOMPARE(dialog.deviceLabel()->toolTip(), QString("COM33 = /dev/ttyUSB0"));
        dialog.okButton()->click();
        QCOMPARE(dialog.accepted()->commPort, int16_t{33});
        QVERIFY(!dialog.accepted()->portPath.has_value());
    }

    void choosingAStableNameKeepsItForThatNumber() {
        FakeDev dev;
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false), nullptr, dev.path());
        emit dialog.deviceList()->itemActivated(dialog.deviceList()->item(0));
        QCOMPARE(dialog.portBox()->text(), QString("33"));
        QCOMPARE(dialog.deviceLabel()->toolTip(),
                 QString("COM33 = /dev/serial/by-id/usb-Test_Adapter-if00"));
        dialog.okButton()->click();
        QCOMPARE(dialog.accepted()->commPort, int16_t{33});
        QCOMPARE(dialog.accepted()->portPath,
                 std::optional<std::string>("/dev/serial/by-id/usb-Test_Adapter-if00"));

        // Typing another number afterwards drops the name: it belonged to 33.
        kestrel::ui::frmSetup again(probe.fn(), &map, Values(1, false), nullptr, dev.path());
        emit again.deviceList()->itemActivated(again.deviceList()->item(0));
        again.portBox()->clear();
        QTest::keyClicks(again.portBox(), "34");
        QCOMPARE(again.deviceLabel()->toolTip(), QString("COM34 = /dev/ttyUSB1"));
        again.okButton()->click();
        QCOMPARE(again.accepted()->commPort, int16_t{34});
        QVERIFY(!again.accepted()->portPath.has_value());
    }

    void aStableNameNoNumberOpensGetsTheFirstNumberAboveTheDefaults() {
        FakeDev dev;
        QVERIFY(
            QFile::link("../../ttyUSB21", dev.dir.path() + "/serial/by-id/usb-Far_Adapter-if00"));
        QFile(dev.dir.path() + "/ttyUSB21").open(QIODevice::WriteOnly);
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        QVERIFY(map.setOverride(65, "/dev/ttyS9"));
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false), nullptr, dev.path());
        QListWidgetItem* far = nullptr;
        for (int i = 0; i < dialog.deviceList()->count(); ++i)
            if (dialog.deviceList()->item(i)->text().startsWith("usb-Far_Adapter"))
                far = dialog.deviceList()->item(i);
        QVERIFY(far);
        emit dialog.deviceList()->itemActivated(far);
        dialog.okButton()->click();
        QCOMPARE(dialog.accepted()->commPort, int16_t{66});  // 65 is taken
        QCOMPARE(dialog.accepted()->portPath,
                 std::optional<std::string>("/dev/serial/by-id/usb-Far_Adapter-if00"));
    }

    void networkEntriesShowTheirStateOnceTheAnswerArrives() {
        kestrel::QtEventLoop loop;
        kestrel::test::TcpListener listening;
        const int closed = kestrel::test::UnusedTcpPort();
        FakeDev dev;
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        QVERIFY(map.setOverride(40, listening.url()));
        QVERIFY(map.setOverride(41, "rfc2217://127.0.0.1:" + std::to_string(closed)));
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false), nullptr, dev.path(),
                                     &loop);
        dialog.show();
        const int width = dialog.width();
        QListWidgetItem* ok = Entry(dialog, "COM40");
        QListWidgetItem* refused = Entry(dialog, "COM41");
        QVERIFY(ok && refused);
        // Listed at once, before any answer.
        QVERIFY2(ok->text().endsWith("   checking..."), qPrintable(ok->text()));
        QVERIFY2(refused->text().endsWith("   checking..."), qPrintable(refused->text()));
        QCOMPARE(dialog.pendingTrials(), std::size_t{2});
        QTRY_COMPARE_WITH_TIMEOUT(dialog.pendingTrials(), std::size_t{0}, 8000);
        QCOMPARE(ok->text(), "COM40   " + QString::fromStdString(listening.url()) + "   ok");
        QCOMPARE(refused->text(), QString("COM41   rfc2217://127.0.0.1:%1   refused: nothing "
                                          "listens there")
                                      .arg(closed));
        // The whole reason, with the address, is the entry's tool tip.
        QVERIFY2(
            refused->toolTip().startsWith(QString("nothing listens at 127.0.0.1:%1\n").arg(closed)),
            qPrintable(refused->toolTip()));
        QVERIFY(listening.accept(2000));  // the trial really connected
        QApplication::processEvents();
        QCOMPARE(dialog.width(), width);
        QCOMPARE(loop.nestedLoops(), uint64_t{0});
    }

    void closingTheDialogDropsATrialStillUnderWay() {
        kestrel::QtEventLoop loop;
        // A listener whose queue is full: the system drops further connects, which stay under
        // way until the time limit.
        kestrel::test::TcpListener full(0);
        const kestrel::UniqueFd first = ConnectUnderWay(full.port());
        const kestrel::UniqueFd second = ConnectUnderWay(full.port());
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        QVERIFY(map.setOverride(40, full.url()));
        FakeDev dev;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false), nullptr, dev.path(),
                                     &loop);
        dialog.open();
        QListWidgetItem* entry = Entry(dialog, "COM40");
        QVERIFY(entry);
        QTest::qWait(300);
        QCOMPARE(dialog.pendingTrials(), std::size_t{1});
        QVERIFY2(entry->text().endsWith("   checking..."), qPrintable(entry->text()));
        dialog.cancelButton()->click();
        QCOMPARE(dialog.pendingTrials(), std::size_t{0});
        QTest::qWait(300);
        QVERIFY2(entry->text().endsWith("   checking..."), qPrintable(entry->text()));
        QCOMPARE(loop.nestedLoops(), uint64_t{0});
    }

    void theReasonStandsBesideTheStatus() {
        FakeProbe probe{{{1, 1}, {2, 6}, {3, 5}, {4, 5}},
                        {},
                        {{2,
                          "/dev/ttyS1: Permission denied: add your user to the group 'dialout' "
                          "(then log in again)"},
                         {3, "/dev/ttyS2 is missing: is the adapter plugged in?"},
                         {4, kLongReason}}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(2, false));
        dialog.show();
        QCOMPARE(dialog.statusLabel()->text(), QString("COM2 reports error"));
        QVERIFY(dialog.reasonLabel()->isVisible());
        QVERIFY(dialog.reasonLabel()->wordWrap());
        QCOMPARE(dialog.reasonLabel()->text(),
                 QString("/dev/ttyS1: Permission denied: add your user to the group 'dialout' "
                         "(then log in again)"));
        QCOMPARE(dialog.statusLabel()->toolTip(), dialog.reasonLabel()->text());
        dialog.portOption(3)->click();
        QCOMPARE(dialog.statusLabel()->text(), QString("COM3 is not accessible"));
        QCOMPARE(dialog.reasonLabel()->text(),
                 QString("/dev/ttyS2 is missing: is the adapter plugged in?"));
        dialog.portOption(1)->click();
        QVERIFY(!dialog.reasonLabel()->isVisible());
        // A reason far longer than the dialog wraps: the dialog keeps its width and OK stays put.
        const int width = dialog.width();
        const QPoint ok = dialog.okButton()->mapTo(&dialog, QPoint(0, 0));
        QTest::mouseClick(dialog.portBox(), Qt::LeftButton);
        QTest::keyClicks(dialog.portBox(), "4");
        QTest::mouseClick(dialog.checkButton(), Qt::LeftButton);
        QCOMPARE(dialog.reasonLabel()->text(), QString::fromStdString(kLongReason));
        QApplication::processEvents();
        QCOMPARE(dialog.width(), width);
        QCOMPARE(dialog.okButton()->mapTo(&dialog, QPoint(0, 0)).x(), ok.x());
        QVERIFY(dialog.reasonLabel()->heightForWidth(dialog.reasonLabel()->width()) <=
                dialog.reasonLabel()->height());
        dialog.portOption(1)->click();
        dialog.portBox()->clear();
        // "check" gives option 5 its reason; typing clears option 5's status and reason with it.
        QTest::mouseClick(dialog.portBox(), Qt::LeftButton);
        QTest::keyClicks(dialog.portBox(), "3");
        QTest::mouseClick(dialog.checkButton(), Qt::LeftButton);
        QCOMPARE(dialog.reasonLabel()->text(),
                 QString("/dev/ttyS2 is missing: is the adapter plugged in?"));
        QTest::keyClicks(dialog.portBox(), "1");
        QVERIFY(dialog.logic().status(5).reason.empty());
        QVERIFY(dialog.logic().status(5).text.empty());
    }

    void coloursReadOnADarkStyle() {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(DarkPalette());
        {
            FakeProbe probe{{{1, 1}, {2, 2}, {3, 4}, {4, 5}}, {}, {}};
            kestrel::PortMap map;
            kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false));
            dialog.show();
            const QColor back = dialog.palette().color(QPalette::Window);
            for (int i = 1; i <= 4; ++i) {
                const QColor c = TextColour(dialog.portOption(i));
                QVERIFY2(Contrast(c, back) >= 4.5,
                         qPrintable(QString("COM%1 %2").arg(i).arg(c.name())));
            }
            // Different findings keep different colours, and the hue stays (green stays green).
            QVERIFY(TextColour(dialog.portOption(1)) != TextColour(dialog.portOption(3)));
            QVERIFY(TextColour(dialog.portOption(1)).green() >
                    TextColour(dialog.portOption(1)).red());
            // No status: the palette's own text colour, not black.
            QCOMPARE(TextColour(dialog.portOption(5)),
                     dialog.palette().color(QPalette::WindowText));
            for (int baud : {9600, 2400, 1200})
                QVERIFY(Contrast(TextColour(dialog.baudOption(baud)), back) >= 4.5);
            QVERIFY(Contrast(TextColour(dialog.deviceLabel()), back) >= 4.5);
        }
        QApplication::setPalette(before);
        // A light style keeps the colours as designed.
        QCOMPARE(kestrel::ui::frmSetup::Readable(QColor(255, 128, 0), before), QColor(255, 128, 0));
    }

    void everyButtonHasItsOwnMnemonic() {
        FakeProbe probe{{{1, 1}}, {}, {}};
        kestrel::PortMap map;
        kestrel::ui::frmSetup dialog(probe.fn(), &map, Values(1, false));
        std::set<int> keys;
        for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
            if (dialog.baudOption(9600) == b || dialog.baudOption(2400) == b ||
                dialog.baudOption(1200) == b)
                continue;
            const QKeySequence k = QKeySequence::mnemonic(b->text());
            QVERIFY2(!k.isEmpty(), qPrintable(b->text()));
            QVERIFY2(keys.insert(k[0].toCombined()).second, qPrintable(b->text()));
        }
        QCOMPARE(QKeySequence::mnemonic(dialog.okButton()->text()),
                 QKeySequence(Qt::ALT | Qt::Key_O));
    }
};

QTEST_MAIN(SetupDialogTest)
#include "setup_dialog_test.moc"
