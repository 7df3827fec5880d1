#pragma once
// frmDebug, "Kestrel PLP Monitor": the protocol trace window over DebugTraceModel. The model
// decides what is traced and keeps the log; this window shows the log, the "Show what?" modes,
// the category boxes the model has bound, "Log to disk" and "Clear", and tells the model about
// clicks, showing, hiding and window-state changes. "Log to disk" appends every trace line to
// the trace file (TraceFilePath) while it is ticked.
#include <QWidget>
#include <array>
#include <string>

#include "diag/trace_file.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kestrel {
class DebugTraceModel;
}

namespace kestrel::ui {

class frmDebug final : public QWidget {
  public:
    explicit frmDebug(DebugTraceModel& model, QWidget* parent = nullptr);
    ~frmDebug() override;

    // Shows or hides the window; the model traces only while it is shown.
    void setShown(bool on);
    // Brings the widgets up to date with the model (log, modes, boxes).
    void sync();
    // The trace goes on while the window is hidden (it has another output, --trace).
    void setTraceWhileHidden(bool on);
    // A new trace line (the model's line sink): written to the trace file while logging to disk.
    void logLine(const std::string& line);
    // Where "Log to disk" writes (default: TraceFilePath() when the box is ticked).
    void setTraceFilePath(const std::string& path) { tracePath_ = path; }
    const TraceFile& traceFile() const { return traceFile_; }

    QRadioButton* modeOption(int mode) const {
        return obShowWhat_[static_cast<std::size_t>(mode - 1)];
    }
    QCheckBox* categoryBox(int index) const {
        return chkShowWhat_[static_cast<std::size_t>(index)];
    }
    QCheckBox* logToDiskBox() const { return chkLogToDisk_; }
    QPushButton* clearButton() const { return cbClear_; }
    QPlainTextEdit* logView() const { return txtLog_; }

  protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void logToDisk(bool on);
    std::string tracePath() const { return tracePath_.empty() ? TraceFilePath() : tracePath_; }

    DebugTraceModel& model_;
    std::array<QRadioButton*, 3> obShowWhat_{};
    std::array<QCheckBox*, 12> chkShowWhat_{};
    QCheckBox* chkLogToDisk_;
    QPushButton* cbClear_;
    QPlainTextEdit* txtLog_;
    QTimer* refresh_;
    std::string shown_;  // the log as the text box has it
    bool syncing_ = false;
    bool traceWhileHidden_ = false;
    std::string tracePath_;
    TraceFile traceFile_;
};

}  // namespace kestrel::ui
