#include "app/ui/transfers_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/art.h"
#include "platform/number_format.h"

namespace kestrel::ui {

namespace {

enum Column { kEnded, kWay, kFile, kBytes, kResult, kColumns };

// Paths as the file system has them: the local 8-bit form, whatever it is.
QString PathToQ(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString Ended(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return QString::fromLatin1(text);
}

}  // namespace

TransfersWindow::TransfersWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      list_(new QTreeWidget(this)),
      open_(new QPushButton("&Open", this)),
      folder_(new QPushButton("Show in &folder", this)),
      status_(new QLabel(this)) {
    setWindowTitle("Kestrel Transfers");
    setWindowIcon(AppIcon());
    list_->setColumnCount(kColumns);
    list_->setHeaderLabels({"Ended", "", "File", "Bytes", "Result"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionResizeMode(kFile, QHeaderView::Stretch);
    list_->header()->setStretchLastSection(false);
    status_->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(open_);
    buttons->addWidget(folder_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(560, 280);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(list_, &QTreeWidget::itemActivated, this, [this] { openChosen(); });
    connect(open_, &QPushButton::clicked, this, [this] { openChosen(); });
    connect(folder_, &QPushButton::clicked, this, [this] { showChosenInFolder(); });
    updateButtons();
}

TransfersWindow::~TransfersWindow() = default;

void TransfersWindow::addEntry(const JournalEntry& entry) {
    entries_.push_back(entry);
    auto* row = new QTreeWidgetItem;
    const QString path = PathToQ(entry.path);
    const QString file = entry.path.empty() ? ToQ(entry.name) : QFileInfo(path).fileName();
    row->setText(kEnded, Ended(entry.time));
    row->setText(kWay, entry.received ? "received" : "sent");
    row->setText(kFile, file);
    row->setText(kBytes, ToQ(FormatGrouped(entry.bytes)));
    row->setTextAlignment(kBytes, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(kResult, ToQ(OutcomeText(entry)));
    QString tip = ToQ(entry.service) + ": " + ToQ(entry.name);
    if (!entry.path.empty()) tip += "\n" + path;
    if (!entry.sha256.empty()) tip += "\nSHA-256 " + ToQ(entry.sha256);
    for (int c = 0; c < kColumns; ++c) row->setToolTip(c, tip);
    row->setData(0, Qt::UserRole, static_cast<qulonglong>(entries_.size() - 1));
    list_->insertTopLevelItem(0, row);
    for (int c : {kEnded, kWay, kBytes, kResult}) list_->resizeColumnToContents(c);
    updateButtons();
}

const JournalEntry* TransfersWindow::chosen() const {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return nullptr;
    const auto i = rows.front()->data(0, Qt::UserRole).toULongLong();
    return i < entries_.size() ? &entries_[i] : nullptr;
}

void TransfersWindow::updateButtons() {
    const JournalEntry* e = chosen();
    const QFileInfo info(e ? PathToQ(e->path) : QString());
    open_->setEnabled(e && !e->path.empty() && info.isFile());
    folder_->setEnabled(e && !e->path.empty() && info.dir().exists());
}

bool TransfersWindow::openChosen() {
    const JournalEntry* e = chosen();
    if (!e || e->path.empty()) return false;
    return openUrl(PathToQ(e->path), "The file");
}

bool TransfersWindow::showChosenInFolder() {
    const JournalEntry* e = chosen();
    if (!e || e->path.empty()) return false;
    return openUrl(QFileInfo(PathToQ(e->path)).absolutePath(), "The folder");
}

bool TransfersWindow::openUrl(const QString& path, const char* what) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        status_->clear();
        return true;
    }
    status_->setText(QString::fromLatin1(what) + " could not be opened: " + path);
    return false;
}

}  // namespace kestrel::ui
