#pragma once
// cSHFolder: the folder picker of the Folder button. The caller sets a few properties, calls
// BrowseForFolder and is handed the chosen folder's path, or the empty text after Cancel. The
// dialog is Qt's own: a prompt, the folder tree, an optional status line and edit box, OK and
// Cancel, and in the newer style a "New Folder" button and a resizable window. Any folder can be
// chosen (a USB stick under /media as well as the home folder): the tree for the desktop (0) starts
// at the file system's root, a row of buttons leads to the usual places (home, /media, /mnt, where
// they exist), and a path field shows the chosen folder's whole path and takes a typed one. The
// tree opens down to the preselected folder (the home folder when none is given) and scrolls it
// into view once its folder has been read.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class QFileSystemModel;
class QWidget;

namespace kestrel::ui {

class cSHFolder {
  public:
    // Special-folder numbers the roots and DefaultPIDL understand (0 is the top of the tree).
    static constexpr int kDesktop = 0;
    static constexpr int kPersonal = 5;
    static constexpr int kAppData = 26;
    static inline const char* const kDefaultTitle = "W\xC3\xA4hlen Sie einen Ordner aus";

    cSHFolder();
    ~cSHFolder();
    cSHFolder(const cSHFolder&) = delete;
    cSHFolder& operator=(const cSHFolder&) = delete;

    // Properties; while a dialog is open the setters act on it at once.
    void setCaption(const std::string& s);
    const std::string& Caption() const { return caption_; }
    void setDefaultPath(const std::string& s);
    const std::string& DefaultPath() const { return defaultPath_; }
    void setDefaultPIDL(int folder);
    int DefaultPIDL() const { return defaultPIDL_; }
    void setStatusText(const std::string& s);
    const std::string& StatusText() const { return statusText_; }
    void setStatusTextArea(bool on) { statusTextArea_ = on; }
    bool StatusTextArea() const { return statusTextArea_; }
    void setValidFolder(const std::string& s) { validFolder_ = s; }
    const std::string& ValidFolder() const { return validFolder_; }
    void setCenterDialog(bool on);
    bool CenterDialog() const { return centerDialog_; }
    void setEditBox(bool on) { editBox_ = on; }
    bool EditBox() const { return editBox_; }
    void setIncludeFiles(bool on) { includeFiles_ = on; }
    bool IncludeFiles() const { return includeFiles_; }
    void setNewDialog(bool on) { newDialog_ = on; }
    bool NewDialog() const { return newDialog_; }
    // The open dialog's window; null when no dialog is open.
    QWidget* hWnd() const;
    // The display name of the folder chosen last.
    const std::string& DisplayName() const { return displayName_; }
    // Enables or disables OK of the open dialog; nothing otherwise.
    void OKEnabled(bool on);

    // Notifications of the open dialog.
    std::function<void()> onInitialized;
    std::function<void(const std::string& path)> onSelectionChanged;
    // A typed name that is no folder: set allowClose to let the dialog close all the same.
    std::function<void(const std::string& text, bool& allowClose)> onValidationFailed;

    // Opens the dialog (window-modal to owner) and returns at once, never running an event loop
    // of its own; chosen gets the chosen folder once the dialog closes, or the empty text after
    // Cancel. title: the prompt above the tree (the default text when empty); root: the special
    // folder at the top of the tree. Nothing happens while a dialog of this object is open; one
    // still open when the object goes closes unanswered.
    void BrowseForFolder(QWidget* owner, const std::string& title, int root,
                         std::function<void(const std::string& folder)> chosen);

    // The folder a special-folder number stands for here (empty when unknown).
    static QString SpecialFolderPath(int folder);
    // The usual places that exist here, in the order of their buttons: the home folder, where
    // removable media are mounted (/media, /run/media/USER) and /mnt.
    static QStringList Places();

    // The open dialog's parts, for tests.
    QLabel* statusLabel() const { return status_; }
    QLabel* promptLabel() const { return prompt_; }
    QPushButton* okButton() const { return ok_; }
    QLineEdit* editBoxWidget() const { return edit_; }
    QTreeView* treeView() const { return tree_; }
    QLineEdit* pathField() const { return path_; }
    // The places' buttons, in the order of Places().
    const QList<QPushButton*>& placeButtons() const { return places_; }
    // The folder at the top of the open dialog's tree.
    QString treeRoot() const;
    // The folder selected in the open dialog.
    std::string selectedPath() const;
    // Selects a folder in the open dialog, as a click would.
    void select(const std::string& path);

  private:
    void applySelection(const QString& path);
    void scrollToPending();
    void selectionChanged();
    void centre();
    bool tryAccept();

    std::string caption_, defaultPath_, statusText_, validFolder_, displayName_;
    int defaultPIDL_ = 0;
    bool statusTextArea_ = false, centerDialog_ = false, editBox_ = false, includeFiles_ = false,
         newDialog_ = false;

    QDialog* dialog_ = nullptr;
    QTreeView* tree_ = nullptr;
    QFileSystemModel* model_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QLineEdit* path_ = nullptr;
    QList<QPushButton*> places_;
    QPushButton* ok_ = nullptr;
    QString chosen_;
    QString pendingScroll_;  // the preselected folder, until its folder has been read
};

}  // namespace kestrel::ui
