#pragma once
// "Open pack image...": a pack image's header and files, as kestrel pack list shows them, with a
// tick for each file that is not deleted; Extract writes the ticked files into the download
// folder the way FTRAN stores them, never over a file that is there, so that an archived
// program reaches the Organiser through FTRAN. What was written, or why not, shows in the
// dialog itself. A damaged image lists what could be read and says where it is damaged.
#include <QDialog>
#include <string>

#include "organiser/pack_image.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kestrel::ui {

class PackImageDialog final : public QDialog {
  public:
    PackImageDialog(const std::string& imagePath, PackImage image, std::string folder,
                    int dataFileType, QWidget* parent = nullptr);

    // Writes the ticked files into the folder and shows what became of them.
    void extractChosen();

    QTreeWidget* fileList() const { return files_; }
    QLabel* summary() const { return summary_; }
    QLabel* result() const { return result_; }
    QPushButton* extractButton() const { return extract_; }

  private:
    PackImage image_;
    std::string folder_;
    int dataFileType_;
    QLabel* summary_;
    QTreeWidget* files_;
    QLabel* result_;
    QPushButton* extract_;
};

}  // namespace kestrel::ui
