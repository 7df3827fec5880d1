#include "app/ui/pack_image_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "organiser/pack_extract.h"

namespace kestrel::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

std::string Summary(const PackImage& p) {
    if (!p.headerRead) return "Not a pack image.";
    const PackHeader& h = p.header;
    std::string s = std::string(PackKindName(h.kind())) + ", " + std::to_string(h.sizeKb()) + " KB";
    if (const auto at = h.sized()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", sized %04d-%02d-%02d", at->year, at->month, at->day);
        s += buf;
    }
    if (h.writeProtected()) s += ", write protected";
    if (h.copyProtected()) s += ", copy protected";
    if (h.bootable()) s += ", bootable";
    s += "; " + std::to_string(p.usedBytes) + " of " + std::to_string(h.sizeKb() * 1024) +
         " bytes used";
    return s;
}

}  // namespace

PackImageDialog::PackImageDialog(const std::string& imagePath, PackImage image, std::string folder,
                                 int dataFileType, QWidget* parent)
    : QDialog(parent),
      image_(std::move(image)),
      folder_(std::move(folder)),
      dataFileType_(dataFileType) {
    const std::size_t slash = imagePath.find_last_of('/');
    setWindowTitle("Pack image - " +
                   Q(slash == std::string::npos ? imagePath : imagePath.substr(slash + 1)));
    auto* layout = new QVBoxLayout(this);
    std::string text = Summary(image_);
    if (image_.damageOffset)
        text += "\nDamaged at offset " + std::to_string(*image_.damageOffset) + ": " +
                image_.damage + ". The files before it are listed.";
    summary_ = new QLabel(Q(text), this);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    files_ = new QTreeWidget(this);
    files_->setRootIsDecorated(false);
    files_->setHeaderLabels({"Type", "Name", "Bytes", "Records", ""});
    for (const PackFile& f : image_.files) {
        auto* item = new QTreeWidgetItem(files_);
        item->setText(0, PackFileTypeName(f.type()));
        item->setText(1, Q(f.name));
        item->setText(2, QString::number(f.packBytes));
        item->setTextAlignment(2, Qt::AlignRight);
        if (f.fileType == 1) {
            item->setText(3, QString::number(f.records.size()));
            item->setTextAlignment(3, Qt::AlignRight);
        }
        if (f.deleted) {
            item->setText(4, "deleted");
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
            item->setToolTip(1, "Deleted: kestrel pack extract --deleted recovers it");
        } else {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Checked);
        }
    }
    for (int c = 0; c < 5; ++c) files_->resizeColumnToContents(c);
    layout->addWidget(files_);

    result_ = new QLabel(this);
    result_->setWordWrap(true);
    layout->addWidget(result_);

    auto* buttons = new QDialogButtonBox(this);
    extract_ = buttons->addButton("&Extract to download folder", QDialogButtonBox::AcceptRole);
    extract_->setToolTip(Q(folder_));
    buttons->addButton(QDialogButtonBox::Close);
    connect(extract_, &QPushButton::clicked, this, [this] { extractChosen(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(460, 320);
}

void PackImageDialog::extractChosen() {
    ExtractChoice choice;
    for (int i = 0; i < files_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = files_->topLevelItem(i);
        if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Checked)
            choice.files.push_back(static_cast<std::size_t>(i));
    }
    if (choice.files.empty()) {
        result_->setText("Tick the files to extract.");
        return;
    }
    const ExtractReport report = ExtractPackFiles(image_, folder_, dataFileType_, choice);
    std::string text;
    for (const ExtractedFile& f : report.written) text += (text.empty() ? "" : ", ") + f.written;
    text = text.empty() ? "Nothing written." : "Written to " + folder_ + ": " + text + ".";
    for (const std::string& s : report.skipped) text += "\n" + s;
    if (report.error) text += "\nNot written: " + report.error->description;
    result_->setText(Q(text));
}

}  // namespace kestrel::ui
