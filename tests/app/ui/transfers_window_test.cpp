// The window of the session's transfers: newest first, and Open and Show in folder through the
// desktop's URL handling.
#include "app/ui/transfers_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <vector>

#include "common/reason_codes.h"

using kestrel::JournalEntry;
using kestrel::ui::TransfersWindow;

class TransfersWindowTest : public QObject {
    Q_OBJECT

    std::vector<QUrl> opened_;

    static JournalEntry Entry(const QString& path, bool received, JournalEntry::Outcome outcome,
                              int64_t bytes) {
        JournalEntry e;
        e.time = 1797636701;
        e.received = received;
        e.service = "FTRAN";
        e.name = QFileInfo(path).baseName().toUpper().toStdString();
        e.path = path.toStdString();
        e.bytes = bytes;
        e.outcome = outcome;
        if (outcome == JournalEntry::Outcome::Failed) e.reason = kestrel::kReasonNotFound;
        return e;
    }

  public slots:
    // The desktop's handler of file: URLs, standing in for the file manager.
    void openedUrl(const QUrl& url) { opened_.push_back(url); }

  private slots:
    void init() {
        opened_.clear();
        QDesktopServices::setUrlHandler("file", this, "openedUrl");
    }
    void cleanup() { QDesktopServices::unsetUrlHandler("file"); }

    void newestFirstWithTheResultOfEach() {
        QTemporaryDir dir;
        TransfersWindow w;
        QCOMPARE(w.windowTitle(), QString("Kestrel Transfers"));
        w.addEntry(Entry(dir.filePath("Sales.odb"), true, JournalEntry::Outcome::Ok, 1234));
        w.addEntry(Entry(dir.filePath("Notes.ob3"), false, JournalEntry::Outcome::BrokenOff, 40));
        w.addEntry(Entry(dir.filePath("Gone.odb"), false, JournalEntry::Outcome::Failed, 0));
        QTreeWidget* list = w.list();
        QCOMPARE(list->topLevelItemCount(), 3);
        const QStringList files{"Gone.odb", "Notes.ob3", "Sales.odb"};
        const QStringList results{"189 file not found", "broken off", "ok"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list->topLevelItem(i)->text(2), files[i]);
            QCOMPARE(list->topLevelItem(i)->text(4), results[i]);
        }
        QCOMPARE(list->topLevelItem(2)->text(1), QString("received"));
        QCOMPARE(list->topLevelItem(2)->text(3), QString("1,234"));
        QVERIFY(list->topLevelItem(2)->toolTip(2).contains(dir.filePath("Sales.odb")));
        QVERIFY(list->topLevelItem(2)->toolTip(2).contains("FTRAN: SALES"));
    }

    void openAndShowInFolderGoToTheDesktop() {
        QTemporaryDir dir;
        const QString stored = dir.filePath("Sales.odb");
        QFile f(stored);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Smith\tJohn\r\n");
        f.close();
        TransfersWindow w;
        w.addEntry(Entry(stored, true, JournalEntry::Outcome::Ok, 12));
        w.addEntry(Entry(dir.filePath("Missing.odb"), false, JournalEntry::Outcome::Failed, 0));
        w.show();
        // Nothing chosen: nothing to open.
        QVERIFY(!w.openButton()->isEnabled());
        QVERIFY(!w.folderButton()->isEnabled());

        w.list()->setCurrentItem(w.list()->topLevelItem(1));
        QVERIFY(w.openButton()->isEnabled());
        QTest::mouseClick(w.openButton(), Qt::LeftButton);
        QTest::mouseClick(w.folderButton(), Qt::LeftButton);
        QCOMPARE(opened_.size(), std::size_t{2});
        QCOMPARE(opened_[0], QUrl::fromLocalFile(stored));
        QCOMPARE(opened_[1], QUrl::fromLocalFile(QDir(dir.path()).absolutePath()));

        // A file that is not there cannot be opened; its folder can be shown.
        w.list()->setCurrentItem(w.list()->topLevelItem(0));
        QVERIFY(!w.openButton()->isEnabled());
        QVERIFY(w.folderButton()->isEnabled());
    }

    void aDesktopThatCannotOpenIsSaidSo() {
        QTemporaryDir dir;
        const QString stored = dir.filePath("Sales.odb");
        QFile f(stored);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        TransfersWindow w;
        w.addEntry(Entry(stored, true, JournalEntry::Outcome::Ok, 0));
        w.list()->setCurrentItem(w.list()->topLevelItem(0));
        // The offscreen platform has no desktop to open files with.
        QDesktopServices::unsetUrlHandler("file");
        QVERIFY(!w.openChosen());
        QVERIFY(w.statusLabel()->text().contains("could not be opened"));
        QVERIFY(w.statusLabel()->text().contains(stored));
    }
};

QTEST_MAIN(TransfersWindowTest)
#include "transfers_window_test.moc"
