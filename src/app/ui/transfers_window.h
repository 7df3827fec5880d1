#pragma once
// "Kestrel Transfers": the files of this session as the transfer journal records them, newest
// first: when each ended, which way it went, its name, the bytes and the result, the PC path and
// the SHA-256 in the row's tool tip. "Open" opens the chosen file with the desktop's program for
// it, "Show in folder" its folder in the file manager (both through QDesktopServices; a double
// click opens). A file the desktop cannot open is said so in the window's status line.
#include <QWidget>
#include <vector>

#include "diag/transfer_journal.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kestrel::ui {

class TransfersWindow final : public QWidget {
  public:
    explicit TransfersWindow(QWidget* parent = nullptr);
    ~TransfersWindow() override;

    // A transfer ended: it becomes the first row.
    void addEntry(const JournalEntry& entry);
    // Opens the chosen row's file, or its folder; false (and the status line says why) when
    // there is none or the desktop could not.
    bool openChosen();
    bool showChosenInFolder();

    QTreeWidget* list() const { return list_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* folderButton() const { return folder_; }
    QLabel* statusLabel() const { return status_; }

  private:
    // The entry of the chosen row; null when none is chosen.
    const JournalEntry* chosen() const;
    void updateButtons();
    bool openUrl(const QString& path, const char* what);

    QTreeWidget* list_;
    QPushButton* open_;
    QPushButton* folder_;
    QLabel* status_;
    std::vector<JournalEntry> entries_;  // oldest first; the rows show them the other way
};

}  // namespace kestrel::ui
