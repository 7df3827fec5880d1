// The debug window over the trace model: modes, category boxes, the log, Clear, hiding.
#include "app/ui/debug_window.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/sh_folder.h"
#include "diag/debug_trace.h"
#include "link/frames.h"

using kestrel::DebugTraceModel;
using kestrel::ui::frmDebug;

namespace {

// Opens the picker, lets whileOpen act on its open dialog, and gives back the folder it handed
// over once the dialog closed; nothing when it did not return at once with the dialog open
// (a dialog running a loop of its own) or never closed.
std::optional<std::string> Browse(kestrel::ui::cSHFolder& picker,
                                  const std::function<void()>& whileOpen,
                                  const std::string& title = {}) {
    auto chosen = std::make_shared<std::optional<std::string>>();
    picker.BrowseForFolder(nullptr, title, kestrel::ui::cSHFolder::kDesktop,
                           [chosen](const std::string& folder) { *chosen = folder; });
    if (!picker.hWnd() || !picker.hWnd()->isVisible() || *chosen) return std::nullopt;
    whileOpen();
    QElapsedTimer t;
    t.start();
    while (!*chosen && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return *chosen;
}

}  // namespace

class DebugWindowTest : public QObject {
    Q_OBJECT

    double clock_ = 3600.0;
    int linkState_ = 3;
    DebugTraceModel model() {
        return DebugTraceModel([this] { return linkState_; }, [this] { return clock_; });
    }

  private slots:
    void init() { clock_ = 3600.0; }

    void showingStartsTheTraceInDataMode() {
        auto m = model();
        frmDebug w(m);
        QCOMPARE(w.windowTitle(), QString("Kestrel PLP Monitor"));
        m.DebugTrace("COM,DATA", "recv", kestrel::BuildFrame(0x18, 1, "AB"));
        QVERIFY(m.log().empty());  // hidden: nothing traced
        w.setShown(true);
        QVERIFY(w.isVisible());
        QVERIFY(w.modeOption(DebugTraceModel::kData)->isChecked());
        clock_ += 1.5;
        m.DebugTrace("COM,DATA", "recv", kestrel::BuildFrame(0x18, 1, "AB"));
        m.DebugTrace("PLP", "timeout");
        w.sync();
        const QString log = w.logView()->toPlainText();
        QVERIFY2(log.contains("1.50\trecv \t1 DATA\tlen=2\tAB"), qPrintable(log));
        QVERIFY(!log.contains("timeout"));
        // The boxes appear in the order of first use, unchecked.
        QCOMPARE(w.categoryBox(0)->text(), QString("COM"));
        QCOMPARE(w.categoryBox(1)->text(), QString("DATA"));
        QCOMPARE(w.categoryBox(2)->text(), QString("PLP"));
        QVERIFY(w.categoryBox(2)->isVisible());
        QVERIFY(!w.categoryBox(3)->isVisible());
        QCOMPARE(w.categoryBox(0)->checkState(), Qt::Unchecked);
    }

    void boxesAreGrayedOutsideCustomAndCountInIt() {
        auto m = model();
        frmDebug w(m);
        w.setShown(true);
        m.DebugTrace("STATE", "");
        w.sync();
        QCheckBox* state = w.categoryBox(0);
        QCOMPARE(state->text(), QString("STATE"));
        state->click();
        QCOMPARE(state->checkState(), Qt::PartiallyChecked);
        w.modeOption(DebugTraceModel::kCustom)->click();
        QCOMPARE(m.mode(), DebugTraceModel::kCustom);
        QCOMPARE(state->checkState(), Qt::Checked);
        m.DebugTrace("STATE", "");
        w.sync();
        QVERIFY(w.logView()->toPlainText().contains("\tStatus=ready     "));
        state->click();
        QCOMPARE(state->checkState(), Qt::Unchecked);
        w.modeOption(DebugTraceModel::kEverything)->click();
        QCOMPARE(state->checkState(), Qt::Unchecked);
    }

    void clearHideAndTheStopMessages() {
        auto m = model();
        frmDebug w(m);
        w.setShown(true);
        w.modeOption(DebugTraceModel::kEverything)->click();
        m.DebugTrace("PLP", "starting PLP");
        w.clearButton()->click();
        QCOMPARE(w.logView()->toPlainText().trimmed(),
                 QString("0.00\t=================== start logging ==================="));
        w.logToDiskBox()->setChecked(true);
        QVERIFY(m.logToDisk());
        w.showMinimized();
        w.sync();
        QVERIFY(w.logView()->toPlainText().contains("(disk log is still active)"));
        w.showNormal();
        w.setShown(false);
        QVERIFY(!m.visible());
        m.DebugTrace("PLP", "after hiding");
        QVERIFY(m.log().find("after hiding") == std::string::npos);
    }

    // The folder picker: default prompt, status text, OK only for a valid folder, hWnd.
    void folderPickerPromptStatusAndValidFolder() {
        using kestrel::ui::cSHFolder;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Psion Files"));
        QVERIFY(QDir(dir.path()).mkpath("Other"));
        cSHFolder picker;
        picker.setStatusTextArea(true);
        picker.setStatusText("stored before opening");
        picker.setValidFolder("psion files");
        picker.setDefaultPath((dir.path() + "/Other").toStdString());
        picker.setCaption("Kestrel - Download folder");
        bool checked = false;
        const auto chosen = Browse(picker, [&] {
            QVERIFY(picker.hWnd());
            QCOMPARE(picker.hWnd()->windowTitle(), QString("Kestrel - Download folder"));
            QCOMPARE(picker.promptLabel()->text(),
                     QString::fromUtf8("W\u00e4hlen Sie einen Ordner aus"));
            QCOMPARE(picker.statusLabel()->text(), QString("stored before opening"));
            picker.select((dir.path() + "/Other").toStdString());
            QVERIFY(!picker.okButton()->isEnabled());
            picker.select((dir.path() + "/Psion Files").toStdString());
            QVERIFY(picker.okButton()->isEnabled());
            checked = true;
            picker.okButton()->click();
        });
        QVERIFY(checked);
        QVERIFY(chosen);
        QCOMPARE(QString::fromStdString(*chosen), QDir::cleanPath(dir.path() + "/Psion Files"));
        QCOMPARE(picker.DisplayName(), std::string("Psion Files"));
        QVERIFY(!picker.hWnd());
    }

    void logToDiskWritesEveryTraceLineToTheFile() {
        QTemporaryDir dir;
        frmDebug* window = nullptr;
        DebugTraceModel m([this] { return linkState_; }, [this] { return clock_; },
                          [&](const std::string& line) {
                              if (window) window->logLine(line);
                          });
        frmDebug w(m);
        window = &w;
        const QString path = dir.path() + "/state/kestrel/trace.log";
        w.setTraceFilePath(path.toStdString());
        w.setShown(true);
        m.DebugTrace("COM,DATA", "recv",
                     kestrel::BuildFrame(0x18, 1, "AB"));  // before: not on disk
        w.logToDiskBox()->click();
        QVERIFY(w.logToDiskBox()->isChecked());
        QVERIFY(m.logToDisk());
        QVERIFY(w.logToDiskBox()->toolTip().contains(path));
        clock_ += 2;
        m.DebugTrace("COM,DATA", "send", kestrel::BuildFrame(0x18, 2, "TIME"));
        w.showMinimized();  // the log's stop line says the disk log goes on
        QTest::qWait(20);
        w.logToDiskBox()->click();
        m.DebugTrace("COM,DATA", "send", kestrel::BuildFrame(0x18, 3, "LATER"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(f.readAll());
        QVERIFY2(text.startsWith("=== Kestrel trace, "), qPrintable(text));
        QVERIFY(text.contains("2.00\tsend \t2 DATA\tlen=4\tTIME\n"));
        QVERIFY(!text.contains("AB"));
        QVERIFY(!text.contains("LATER"));

        // A folder that cannot be made: the box stays unticked and says why.
        QFile blocker(dir.path() + "/blocked");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        w.setTraceFilePath((dir.path() + "/blocked/trace.log").toStdString());
        w.logToDiskBox()->click();
        QVERIFY(!w.logToDiskBox()->isChecked());
        QVERIFY(!m.logToDisk());
        QVERIFY2(w.logToDiskBox()->toolTip().startsWith("Cannot log to disk: "),
                 qPrintable(w.logToDiskBox()->toolTip()));
    }

    void folderPickerStartsAtTheFolderAndReachesEveryOther() {
        using kestrel::ui::cSHFolder;
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        for (int i = 0; i < 80; ++i)
            QVERIFY(QDir(home.path()).mkpath(QString("a%1").arg(i, 2, 10, QChar('0'))));
        QVERIFY(QDir(home.path()).mkpath("zz/Psion Files"));
        const QString target = home.path() + "/zz/Psion Files";
        QTemporaryDir outside;  // a folder outside the home folder, as a USB stick under /media
        cSHFolder picker;
        picker.setDefaultPath(target.toStdString());
        bool checked = false;
        const auto chosen = Browse(picker, [&] {
            // The whole file system, opened down to the current folder.
            QCOMPARE(picker.treeRoot(), QDir::rootPath());
            QTreeView* tree = picker.treeView();
            // The folder is read in the background; it must come into view by itself.
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(picker.selectedPath()), target, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(
                tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()).center()),
                5000);
            QCOMPARE(picker.pathField()->text(), target);
            // The usual places, home first; each button goes there.
            const QStringList places = cSHFolder::Places();
            QCOMPARE(places.value(0), QDir::homePath());
            for (const char* usual : {"/media", "/mnt"})
                QCOMPARE(places.contains(usual), QFileInfo(usual).isDir());
            QCOMPARE(picker.placeButtons().size(), places.size());
            QCOMPARE(picker.placeButtons().at(0)->text(), QString("Home"));
            for (int i = 0; i < places.size(); ++i) {
                picker.placeButtons().at(i)->click();
                QCOMPARE(QString::fromStdString(picker.selectedPath()), places.at(i));
            }
            // A folder typed into the path field is the one chosen.
            picker.pathField()->setText(outside.path());
            picker.okButton()->click();
            checked = true;
        });
        qputenv("HOME", oldHome);
        QVERIFY(checked);
        QVERIFY(chosen);
        QCOMPARE(QString::fromStdString(*chosen), QDir::cleanPath(outside.path()));
    }

    void folderPickerRefusesATypedPathThatIsNoFolder() {
        using kestrel::ui::cSHFolder;
        cSHFolder picker;
        picker.setStatusTextArea(true);
        bool checked = false;
        const auto chosen = Browse(picker, [&] {
            picker.pathField()->setText("/no/such/folder");
            picker.okButton()->click();
            QVERIFY(picker.hWnd());  // still open
            QCOMPARE(picker.statusLabel()->text(), QString("No such folder: /no/such/folder"));
            checked = true;
            picker.hWnd()->close();
        });
        QCOMPARE(chosen, std::optional<std::string>(""));
        QVERIFY(checked);
    }

    void folderPickerCancelGivesTheEmptyText() {
        using kestrel::ui::cSHFolder;
        cSHFolder picker;
        picker.setStatusText("ignored");  // no status area
        const auto chosen = Browse(
            picker,
            [&] {
                QVERIFY(!picker.statusLabel());
                QCOMPARE(picker.promptLabel()->text(), QString("Pick the download folder"));
                picker.hWnd()->close();
            },
            "Pick the download folder");
        QCOMPARE(chosen, std::optional<std::string>(""));
        QVERIFY(!picker.hWnd());
    }
};

QTEST_MAIN(DebugWindowTest)
#include "debug_window_test.moc"
