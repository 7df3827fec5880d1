#include "app/ui/sh_folder.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ui/art.h"

namespace kestrel::ui {

cSHFolder::cSHFolder() = default;
cSHFolder::~cSHFolder() {
    // A dialog still open closes unanswered.
    if (dialog_) {
        QDialog* dlg = dialog_;
        dialog_ = nullptr;
        dlg->disconnect();
        delete dlg;
    }
}

QString cSHFolder::SpecialFolderPath(int folder) {
    switch (folder) {
        case kDesktop:
            return QDir::homePath();
        case kPersonal:
            return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        case kAppData:
            return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        default:
            return {};
    }
}

QStringList cSHFolder::Places() {
    QStringList places{QDir::homePath()};
    const QString user = qEnvironmentVariable("USER");
    for (const QString& p : {QString("/media"), "/run/media/" + user, QString("/mnt")}) {
        if (QFileInfo(p).isDir() && !places.contains(p)) places << p;
    }
    return places;
}

QWidget* cSHFolder::hWnd() const {
    return dialog_;
}

void cSHFolder::setCaption(const std::string& s) {
    caption_ = s;
    if (dialog_ && !s.empty()) dialog_->setWindowTitle(ToQ(s));
}

void cSHFolder::setDefaultPath(const std::string& s) {
    defaultPath_ = s;
    if (dialog_ && !s.empty()) applySelection(ToQ(s));
}

void cSHFolder::setDefaultPIDL(int folder) {
    defaultPIDL_ = folder;
    if (dialog_ && folder != 0) applySelection(SpecialFolderPath(folder));
}

void cSHFolder::setStatusText(const std::string& s) {
    statusText_ = s;
    if (dialog_ && statusTextArea_ && status_) status_->setText(ToQ(s));
}

void cSHFolder::setCenterDialog(bool on) {
    centerDialog_ = on;
    if (dialog_ && on) centre();
}

void cSHFolder::OKEnabled(bool on) {
    if (dialog_ && ok_) ok_->setEnabled(on);
}

std::string cSHFolder::selectedPath() const {
    if (!tree_) return {};
    return FromQ(model_->filePath(tree_->currentIndex()));
}

void cSHFolder::select(const std::string& path) {
    if (dialog_) applySelection(ToQ(path));
}

QString cSHFolder::treeRoot() const {
    return tree_ ? model_->filePath(tree_->rootIndex()) : QString();
}

void cSHFolder::applySelection(const QString& path) {
    if (!tree_ || path.isEmpty()) return;
    const QString clean = QDir::cleanPath(path);
    const QModelIndex i = model_->index(clean);
    if (!i.isValid()) return;
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
    tree_->setCurrentIndex(i);
    tree_->scrollTo(i, QAbstractItemView::PositionAtCenter);
    // The model reads folders in the background: scroll again once the rows are there.
    pendingScroll_ = clean;
}

void cSHFolder::scrollToPending() {
    if (!tree_ || pendingScroll_.isEmpty()) return;
    const QModelIndex i = model_->index(pendingScroll_);
    if (i.isValid()) tree_->scrollTo(i, QAbstractItemView::PositionAtCenter);
}

void cSHFolder::centre() {
    if (!dialog_) return;
    const QScreen* s = dialog_->screen();
    if (!s) return;
    QRect r = dialog_->frameGeometry();
    r.moveCenter(s->geometry().center());
    dialog_->move(r.topLeft());
}

void cSHFolder::selectionChanged() {
    const QString path = model_->filePath(tree_->currentIndex());
    if (path_) path_->setText(path);
    if (edit_) edit_->setText(QFileInfo(path).fileName());
    if (!validFolder_.empty()) {
        ok_->setEnabled(path.endsWith(ToQ(validFolder_), Qt::CaseInsensitive));
    }
    if (onSelectionChanged) onSelectionChanged(FromQ(path));
}

bool cSHFolder::tryAccept() {
    QString path = model_->filePath(tree_->currentIndex());
    // A path typed into the path field counts over the tree's selection.
    if (path_) {
        const QString typed = QDir::cleanPath(path_->text().trimmed());
        if (!typed.isEmpty() && typed != QDir::cleanPath(path)) {
            if (!QFileInfo(typed).isDir()) {
                if (status_) status_->setText("No such folder: " + typed);
                return false;
            }
            path = typed;
        }
    }
    if (edit_) {
        const QString typed = edit_->text().trimmed();
        if (!typed.isEmpty() && typed != QFileInfo(path).fileName()) {
            const QString candidate =
                QDir::isAbsolutePath(typed) ? typed : QDir(path).filePath(typed);
            if (QFileInfo(candidate).isDir()) {
                path = candidate;
            } else {
                bool allowClose = false;
                if (onValidationFailed) onValidationFailed(FromQ(typed), allowClose);
                if (!allowClose) return false;
                path.clear();
            }
        }
    }
    if (!path.isEmpty() && !QFileInfo(path).isDir()) path.clear();  // a file has no folder path
    chosen_ = QDir::cleanPath(path);
    if (path.isEmpty()) chosen_.clear();
    return true;
}

void cSHFolder::BrowseForFolder(QWidget* owner, const std::string& title, int root,
                                std::function<void(const std::string& folder)> chosen) {
    if (dialog_) return;  // one dialog at a time
    auto* dlg = new QDialog(owner);
    dlg->setWindowTitle(caption_.empty() ? QString("Browse for Folder") : ToQ(caption_));
    dlg->setSizeGripEnabled(newDialog_);
    auto* layout = new QVBoxLayout(dlg);
    prompt_ = new QLabel(ToQ(title.empty() ? std::string(kDefaultTitle) : title), dlg);
    prompt_->setWordWrap(true);
    layout->addWidget(prompt_);
    if (statusTextArea_) {
        status_ = new QLabel(dlg);
        layout->addWidget(status_);
    }
    model_ = new QFileSystemModel(dlg);
    model_->setFilter(includeFiles_ ? QDir::AllEntries | QDir::NoDotAndDotDot
                                    : QDir::AllDirs | QDir::NoDotAndDotDot);
    // The desktop's tree is the whole file system, so that no folder is out of reach.
    QString top = root == kDesktop ? QDir::rootPath() : SpecialFolderPath(root);
    if (top.isEmpty()) top = QDir::rootPath();
    // A preselected folder outside the top would be out of reach: start at the root then.
    const QString wanted = QDir::cleanPath(ToQ(defaultPath_));
    if (!defaultPath_.empty() && wanted != top &&
        !wanted.startsWith(QDir(top).absolutePath() + "/"))
        top = QDir::rootPath();
    model_->setRootPath(top);
    tree_ = new QTreeView(dlg);
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(top));
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    tree_->header()->hide();
    // The usual places, one button each.
    auto* placesRow = new QHBoxLayout;
    places_.clear();
    for (const QString& place : Places()) {
        auto* b = new QPushButton(place == QDir::homePath() ? QString("Home") : place, dlg);
        b->setAutoDefault(false);
        b->setToolTip(place);
        QObject::connect(b, &QPushButton::clicked, dlg, [this, place] { applySelection(place); });
        placesRow->addWidget(b);
        places_ << b;
    }
    placesRow->addStretch();
    layout->addLayout(placesRow);
    layout->addWidget(tree_, 1);
    // The chosen folder's whole path; a folder typed here and Enter goes there.
    auto* pathRow = new QHBoxLayout;
    auto* pathLabel = new QLabel("&Folder:", dlg);
    path_ = new QLineEdit(dlg);
    pathLabel->setBuddy(path_);
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(path_, 1);
    layout->addLayout(pathRow);
    QObject::connect(path_, &QLineEdit::returnPressed, dlg, [this] {
        const QString typed = QDir::cleanPath(path_->text().trimmed());
        if (QFileInfo(typed).isDir()) applySelection(typed);
    });
    if (editBox_) {
        edit_ = new QLineEdit(dlg);
        layout->addWidget(edit_);
    }
    auto* row = new QHBoxLayout;
    if (newDialog_) {
        auto* mk = new QPushButton("New Folder", dlg);
        mk->setAutoDefault(false);
        QObject::connect(mk, &QPushButton::clicked, dlg, [this, dlg] {
            const QString parent = model_->filePath(tree_->currentIndex());
            if (parent.isEmpty()) return;
            // Asked without waiting, as the picker itself is.
            auto* ask = new QInputDialog(dlg);
            ask->setWindowTitle("New Folder");
            ask->setLabelText("Name:");
            ask->setTextValue("New Folder");
            QObject::connect(ask, &QInputDialog::finished, dlg, [this, ask, parent](int r) {
                const QString name = ask->textValue().trimmed();
                ask->deleteLater();
                if (r == QDialog::Accepted && !name.isEmpty() && QDir(parent).mkdir(name)) {
                    applySelection(QDir(parent).filePath(name));
                }
            });
            ask->open();
        });
        row->addWidget(mk);
    }
    row->addStretch();
    ok_ = new QPushButton("OK", dlg);
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", dlg);
    row->addWidget(ok_);
    row->addWidget(cancel);
    layout->addLayout(row);
    dlg->resize(360, 420);

    QObject::connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, dlg,
                     [this] { selectionChanged(); });
    QObject::connect(model_, &QFileSystemModel::directoryLoaded, dlg, [this](const QString& dir) {
        if (pendingScroll_ == dir || pendingScroll_.startsWith(dir + "/")) scrollToPending();
    });
    QObject::connect(ok_, &QPushButton::clicked, dlg, [this, dlg] {
        if (tryAccept()) dlg->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);

    // As the shell dialog does when it has initialised: caption, status, selections, centring.
    dialog_ = dlg;
    chosen_.clear();
    if (!caption_.empty()) setCaption(caption_);
    if (!statusText_.empty()) setStatusText(statusText_);
    if (defaultPIDL_ != 0) setDefaultPIDL(defaultPIDL_);
    if (!defaultPath_.empty()) setDefaultPath(defaultPath_);
    if (defaultPath_.empty() && defaultPIDL_ == 0) applySelection(SpecialFolderPath(root));
    if (centerDialog_) setCenterDialog(true);
    if (onInitialized) onInitialized();

    QObject::connect(dlg, &QDialog::finished, dlg, [this, dlg, chosen = std::move(chosen)](int r) {
        pendingScroll_.clear();
        dialog_ = nullptr;
        tree_ = nullptr;
        model_ = nullptr;
        prompt_ = status_ = nullptr;
        edit_ = nullptr;
        path_ = nullptr;
        places_.clear();
        ok_ = nullptr;
        dlg->deleteLater();
        std::string folder;
        if (r == QDialog::Accepted && !chosen_.isEmpty()) {
            const QFileInfo info(chosen_);
            displayName_ = FromQ(info.fileName().isEmpty() ? chosen_ : info.fileName());
            folder = FromQ(chosen_);
        }
        if (chosen) chosen(folder);
    });
    dlg->open();
}

}  // namespace kestrel::ui
