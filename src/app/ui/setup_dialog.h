#pragma once
// frmSetup, "Kestrel Setup": the widgets of the setup dialog over SetupLogic. Opening probes the
// ports (before the dialog shows); OK hands back the values to write, Cancel the port number to
// restore. On Linux the dialog also names the device behind each port option and lists the
// serial devices it finds, so that a USB adapter can be chosen without knowing its number;
// choosing one by its stable name (serial/by-id) hands that name back for a [Ports] entry. A
// network entry of the list is tried on the event loop after the dialog opens (it would hold up
// the window otherwise): "checking..." until its answer arrives; closing the dialog drops what is
// still under way. The status colours follow the palette: a dark style gets lighter shades of
// them.
#include <QDialog>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/setup_logic.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace kestrel {
class EventLoop;
class PortMap;
}  // namespace kestrel

namespace kestrel::ui {

class frmSetup final : public QDialog {
  public:
    // map: the port map for the device names and the device list (may be null); devRoot: where
    // the device list looks (tests pass a folder standing in for /dev); loop: where the network
    // entries are tried (without one they show no state).
    frmSetup(SetupLogic::Probe probe, const PortMap* map, const SetupValues& values,
             QWidget* parent = nullptr, std::string devRoot = "/dev", EventLoop* loop = nullptr);
    ~frmSetup() override;

    // Once the dialog has finished: the values OK chose, or none after Cancel.
    const std::optional<SetupValues>& accepted() const { return accepted_; }
    // The port number to write back on Cancel.
    int16_t cancelPort() const { return logic_.cancelPort(); }
    const SetupLogic& logic() const { return logic_; }

    // The controls, for tests and screenshots.
    QRadioButton* portOption(int i) const { return obPort_[static_cast<std::size_t>(i - 1)]; }
    QRadioButton* baudOption(int baud) const;
    QLineEdit* portBox() const { return txtPortNo_; }
    QPushButton* checkButton() const { return pbCheckPort_; }
    QPushButton* okButton() const { return pbOK_; }
    QPushButton* cancelButton() const { return pbCancel_; }
    QLabel* statusLabel() const { return lblStatus_; }
    QLabel* reasonLabel() const { return lblReason_; }
    QLabel* deviceLabel() const { return lblDevice_; }
    QComboBox* fileTypeBox() const { return cboFileType_; }
    QCheckBox* autoStartBox() const { return cbAutoStart_; }
    QListWidget* deviceList() const { return lstDevices_; }
    // Network entries whose trial connection is still under way.
    std::size_t pendingTrials() const;
    // Beeps so far (rejected keys, "check" with an empty box).
    int beeps() const { return beeps_; }

    // The colour text of a status takes in this palette: the colour itself on a light window,
    // a lighter shade of it that reads well on a dark one, and the palette's own text colour
    // for black (no status).
    static QColor Readable(const QColor& wanted, const QPalette& palette);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    struct NetTrial;

    void beep();
    void portClicked(int i);
    void sync();
    void fillDevices(const std::string& devRoot);
    void chooseListed(const QListWidgetItem* item);
    void colour(QWidget* w, const QColor& wanted);
    void focusPortBoxIfWanted();
    void startTrial(QListWidgetItem* item, const QString& text, const std::string& path);
    void advanceTrial(NetTrial& trial);

    SetupLogic logic_;
    const PortMap* map_;
    EventLoop* loop_;
    std::vector<std::shared_ptr<NetTrial>> trials_;
    std::optional<SetupValues> accepted_;
    std::array<QRadioButton*, 5> obPort_{};
    std::array<QRadioButton*, 3> obBaud_{};
    QLineEdit* txtPortNo_;
    QPushButton* pbCheckPort_;
    QLabel* lblStatus_;
    QLabel* lblReason_;
    QLabel* lblDevice_;
    QComboBox* cboFileType_;
    QCheckBox* cbAutoStart_;
    QListWidget* lstDevices_;
    QPushButton* pbOK_;
    QPushButton* pbCancel_;
    int beeps_ = 0;
    std::string consoles_ = "/proc/consoles";  // the consoles the device states keep away from
    bool syncing_ = false;
};

}  // namespace kestrel::ui
