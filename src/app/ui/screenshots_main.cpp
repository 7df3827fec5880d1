// kestrel_screenshots DIR: renders the windows in their main states into PNG files, for the
// documentation. Runs the real program logic on a pseudo-terminal with a simulated Organiser,
// in a scratch home folder; needs a display (make screenshots runs it under Xvfb).
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/ui/art.h"
#include "app/ui/debug_window.h"
#include "app/ui/setup_dialog.h"
#include "app/ui/window_session.h"
#include "diag/debug_trace.h"
#include "diag/line_watch.h"
#include "serial/port_map.h"
#include "simorg/sim_organiser.h"

namespace {

using namespace kestrel;

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
}

bool Save(QWidget& w, const QString& dir, const char* name) {
    Pump(50);
    const QString path = dir + "/" + name;
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel_screenshots DIR\n");
        return 64;
    }
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    // A scratch home: the screenshots never see or touch the user's settings.
    setenv("HOME", qPrintable(home.path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home.path() + "/config"), 1);
    QDir(home.path()).mkpath("Documents/Psion Files");

    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ui::RegisterFontSubstitutes();
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);

    AppOptions options;
    options.device = name;
    options.searchPorts = false;
    options.debug = true;
    bool ok = true;
    {
        ui::WindowSession s(options);
        s.widget().handlers().messageBox = [](auto&&...) { return MsgResult::Yes; };
        if (!s.start()) return 1;
        Pump(300);
        ok &= Save(s.widget(), out, "main-welcome.png");

        s.logic().pbStartStop_Click();
        Pump(200);
        ok &= Save(s.widget(), out, "main-waiting.png");

        // Traffic for the debug window: the Organiser links and asks for the time.
        s.logic().lblDebug_Click();
        ui::frmDebug* debug = s.debugWindow();
        debug->modeOption(DebugTraceModel::kEverything)->click();
        std::atomic<bool> done{false};
        std::thread organiser([&] {
            sim::SimOrganiser org(master);
            if (org.link(5000)) {
                (void)org.request("TIME");
                (void)org.request("TIMEINFO");
            }
            done = true;
        });
        QElapsedTimer wait;
        wait.start();
        while (!done && wait.elapsed() < 10000) Pump(20);
        organiser.join();
        Pump(300);
        debug->resize(760, 420);
        ok &= Save(*debug, out, "debug-window.png");
        debug->setShown(false);

        // A file sent to the Organiser, with a name too long for the display: line 2 scrolls and
        // the bar under the display shows how far it is.
        Server& server = s.app().server();
        server.add(Counter::FilesReceived, 12);
        server.add(Counter::BytesReceived, 48213);
        server.add(Counter::FilesSent, 3);
        server.add(Counter::BytesSent, 1234567);
        server.fileOpened(
            {.activity = Activity::Upload,
             .direction = Direction::Sent,
             .name = "ADDRESSES_AND_PHONE_NUMBERS",
             .path = s.app().settings().DownloadPath + "/ADDRESSES_AND_PHONE_NUMBERS.ODB",
             .size = 8006});
        server.bytesMoved(Direction::Sent, 5120);
        Pump(3300);
        ok &= Save(s.widget(), out, "main-downloading.png");

        server.stop();  // a transfer runs: its question, answered Yes
        Pump(50);
        if (QMessageBox* box = s.widget().questionBox()) box->button(QMessageBox::Yes)->click();
        Pump(50);
        s.logic().ShowWarning("Port COM3 is in use by another application!", "");
        Pump(200);
        ok &= Save(s.widget(), out, "main-warning.png");
        // A long second line wraps under the first.
        s.logic().ShowWarning("Port COM33 open error!",
                              "Permission denied: add your user to the group 'dialout' (then log "
                              "in again)");
        Pump(200);
        ok &= Save(s.widget(), out, "main-permission.png");

        // A warning too long for the message panel: it grows over the keys, all of it shown.
        s.logic().ShowWarning("Port COM33 is not accessible!",
                              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0 is "
                              "missing: is the adapter plugged in?");
        Pump(200);
        ok &= Save(s.widget(), out, "main-long-warning.png");
        // The adapter was pulled: the server waits for it, and says so.
        s.logic().ShowWarning("COM33: the device /dev/ttyUSB0 was lost (unplugged?)", "");
        s.logic().deviceLost("/dev/ttyUSB0");
        Pump(200);
        ok &= Save(s.widget(), out, "main-device-lost.png");
        s.logic().waitEnded();

        s.logic().ShowClear();
        s.logic().pbStartStop_Click();
        s.widget().setLineWarning(true, kLineWatchLine1, kLineWatchLine2);
        Pump(200);
        ok &= Save(s.widget(), out, "main-silent-line.png");
        s.widget().setLineWarning(false);

        // The session's transfers, newest first, one of them chosen.
        const std::string folder = s.app().settings().DownloadPath + "/";
        const struct {
            bool received;
            const char* service;
            const char* name;
            const char* file;
            int64_t bytes;
            JournalEntry::Outcome outcome;
            int reason;
        } rows[] = {
            {true, "FTRAN", "ADDRESS", "Address.odb", 8006, JournalEntry::Outcome::Ok, 0},
            {false, "FTRAN", "ADDRESS", "Address.odb", 8006, JournalEntry::Outcome::Ok, 0},
            {true, "FTRAN", "NOTES", "Notes.ob3", 1024, JournalEntry::Outcome::BrokenOff, 0},
            {false, "FILE", "BUDGET.WKS", "Budget.wks", 0, JournalEntry::Outcome::Failed, 189},
            {false, "BOOT", "DEMO", "Demo.bin", 450, JournalEntry::Outcome::Ok, 0},
        };
        std::time_t when = std::time(nullptr) - 600;
        for (const auto& r : rows) {
            JournalEntry e;
            e.time = when += 47;
            e.received = r.received;
            e.service = r.service;
            e.name = r.name;
            e.path = folder + r.file;
            e.bytes = r.bytes;
            e.outcome = r.outcome;
            e.reason = r.reason;
            if (e.outcome == JournalEntry::Outcome::Ok)
                QFile(ui::ToQ(e.path)).open(QIODevice::WriteOnly);
            s.transfersWindow().addEntry(e);
        }
        s.widget().transfersAction()->trigger();
        s.transfersWindow().list()->setCurrentItem(s.transfersWindow().list()->topLevelItem(3));
        Pump(200);
        ok &= Save(s.transfersWindow(), out, "transfers-window.png");
        s.transfersWindow().hide();
        s.logic().QueryClose(CloseReason::SystemShutdown);
    }

    // The setup dialog with a spread of probe results and a USB adapter on a stand-in /dev,
    // chosen by its stable name; then the same in a dark style.
    for (const bool dark : {false, true}) {
        QTemporaryDir dev;
        QDir(dev.path()).mkpath("serial/by-id");
        // A pseudo-terminal stands in for the adapter, so that its state reads "free".
        QFile::link(QString::fromLocal8Bit(name), dev.path() + "/ttyUSB0");
        QFile::link("../../ttyUSB0",
                    dev.path() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2L3M4-if00-port0");
        PortMap map;
        const QPalette light = QApplication::palette();
        if (dark) {
            QPalette p;
            p.setColor(QPalette::Window, QColor(45, 45, 48));
            p.setColor(QPalette::WindowText, QColor(230, 230, 230));
            p.setColor(QPalette::Base, QColor(30, 30, 30));
            p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
            p.setColor(QPalette::Text, QColor(230, 230, 230));
            p.setColor(QPalette::Button, QColor(60, 60, 63));
            p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
            p.setColor(QPalette::Highlight, QColor(60, 110, 180));
            QApplication::setPalette(p);
        }
        const int results[5] = {0, 1, 2, 6, 5};
        SetupValues values;
        values.commPort = 3;
        ui::frmSetup dialog(
            [&](int16_t p) -> ProbeResult {
                if (p == 3)
                    return {6,
                            "/dev/ttyS2: Permission denied: add your user to the group "
                            "'dialout' (then log in again)"};
                if (p == 4) return {5, "/dev/ttyS3 is missing: is the adapter plugged in?"};
                return p >= 1 && p <= 4 ? results[p] : 5;
            },
            &map, values, nullptr, dev.path().toStdString());
        dialog.show();
        Pump(200);
        ok &= Save(dialog, out, dark ? "setup-dialog-dark.png" : "setup-dialog.png");
        if (!dark) {
            emit dialog.deviceList()->itemActivated(dialog.deviceList()->item(0));
            Pump(100);
            ok &= Save(dialog, out, "setup-dialog-by-id.png");
        }
        QApplication::setPalette(light);
    }
    close(slave);
    close(master);
    return ok ? 0 : 1;
}
