// "Open pack image...": the dialog lists a pack's files and extracts the ticked ones into the
// folder, never over a file; the main window takes an .opk dropped onto it (and nothing else)
// and offers the menu entry.
#include "app/ui/pack_image_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <filesystem>

#include "app/ui/main_window_widget.h"
#include "organiser/pack_fixture.h"
#include "support/temp_dir.h"

using namespace kestrel;

namespace {

PackImage Sample() {
    return ReadPackImage(test::Fixture()
                             .header(0x7A, 2, 126, 11, 17, 23)
                             .dataFile("MAIN", 0x90)
                             .record(0x90, "Smith\tJohn")
                             .block(0x83, "HELLO", Bytes("\x00\x00\x00\x02P\x00", 6))
                             .block(0x07, "OLD", Bytes("\x00\x02\x00\x00\x00\x00", 6))
                             .block(0x84, "LINK", "\x01")
                             .terminate()
                             .image());
}

}  // namespace

class PackImageDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void listsTheFilesWithDeletedOnesNotOffered() {
        ui::PackImageDialog d("/somewhere/sample.opk", Sample(), "/tmp", 0);
        QCOMPARE(d.windowTitle(), QString("Pack image - sample.opk"));
        QVERIFY(d.summary()->text().startsWith("datapak, 16 KB, sized 2026-12-18"));
        QTreeWidget* list = d.fileList();
        QCOMPARE(list->topLevelItemCount(), 4);
        QCOMPARE(list->topLevelItem(0)->text(0), QString("data"));
        QCOMPARE(list->topLevelItem(0)->text(1), QString("MAIN"));
        QCOMPARE(list->topLevelItem(0)->text(3), QString("1"));
        QCOMPARE(list->topLevelItem(1)->text(0), QString("procedure"));
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
        QTreeWidgetItem* old = list->topLevelItem(2);
        QCOMPARE(old->text(4), QString("deleted"));
        QVERIFY(!(old->flags() & Qt::ItemIsEnabled));
        QVERIFY(!(old->flags() & Qt::ItemIsUserCheckable));
    }

    void extractsTheTickedFilesAndNeverOverwrites() {
        test::TempDir dir;
        ui::PackImageDialog d("sample.opk", Sample(), dir.path(), 0);
        d.fileList()->topLevelItem(3)->setCheckState(0, Qt::Unchecked);  // not LINK
        d.extractButton()->click();
        QVERIFY(std::filesystem::exists(dir.file("Main.odb")));
        QVERIFY(std::filesystem::exists(dir.file("Hello.ob3")));
        QVERIFY(!std::filesystem::exists(dir.file("Link.ob4")));
        QVERIFY(!std::filesystem::exists(dir.file("Old.ob7")));
        QCOMPARE(test::ReadFile(dir.file("Main.odb")), std::string("Smith\tJohn\r\n"));
        QVERIFY(d.result()->text().contains("Main.odb, Hello.ob3"));
        d.extractButton()->click();
        QVERIFY(d.result()->text().contains("Main-1.odb, Hello-1.ob3"));
        QCOMPARE(test::ReadFile(dir.file("Main.odb")), std::string("Smith\tJohn\r\n"));
        for (int i = 0; i < 4; ++i) d.fileList()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        d.extractButton()->click();
        QCOMPARE(d.result()->text(), QString("Tick the files to extract."));
    }

    void aDamagedImageSaysWhere() {
        Bytes image = test::Fixture().header(0x7A, 1).dataFile("MAIN", 0x90).image();
        ui::PackImageDialog d("cut.opk", ReadPackImage(image), "/tmp", 0);
        QVERIFY(d.summary()->text().contains("Damaged at offset 27: no terminator"));
        QCOMPARE(d.fileList()->topLevelItemCount(), 1);
    }

    void theWindowTakesADroppedPackImageOnly() {
        ui::MainWindowWidget w;
        std::vector<std::string> opened;
        w.handlers().openPackImage = [&](const std::string& path) { opened.push_back(path); };
        auto drop = [&](const QString& file) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(file)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(&w, &enter);
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
            QApplication::sendEvent(&w, &dropped);
            return enter.isAccepted();
        };
        QVERIFY(drop("/archive/GAMES.OPK"));
        QVERIFY(!drop("/archive/notes.txt"));
        QCOMPARE(opened, std::vector<std::string>{"/archive/GAMES.OPK"});
        w.openPackImageAction()->trigger();
        QCOMPARE(opened.size(), std::size_t(2));
        QCOMPARE(opened.back(), std::string());
        QVERIFY(w.actions().contains(w.openPackImageAction()));
    }
};

QTEST_MAIN(PackImageDialogTest)
#include "pack_image_dialog_test.moc"
