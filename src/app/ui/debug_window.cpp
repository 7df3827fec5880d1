#include "app/ui/debug_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/art.h"
#include "diag/debug_trace.h"

namespace kestrel::ui {

namespace {

// The log's lines end with CR LF; the text box wants LF.
QString LogText(std::string_view s) {
    QString t = QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    t.replace("\r\n", "\n");
    return t;
}

constexpr int kRefreshMs = 100;

}  // namespace

frmDebug::frmDebug(DebugTraceModel& model, QWidget* parent)
    : QWidget(parent, Qt::Tool), model_(model) {
    RegisterFontSubstitutes();
    setWindowTitle("Kestrel PLP Monitor");
    setFont(NamedFont("MS Sans Serif", 8.25));

    auto* grpShow = new QGroupBox("Show what?", this);
    auto* showBox = new QVBoxLayout(grpShow);
    const char* modes[3] = {"&Everything", "&Data", "C&ustom"};
    for (int m = 1; m <= 3; ++m) {
        auto* b = new QRadioButton(modes[m - 1], grpShow);
        obShowWhat_[static_cast<std::size_t>(m - 1)] = b;
        showBox->addWidget(b);
        connect(b, &QRadioButton::clicked, this, [this, m] {
            model_.clickMode(static_cast<DebugTraceModel::Mode>(m));
            sync();
        });
    }
    auto* grpAuto = new QGroupBox("Auto-detected", this);
    auto* autoBox = new QVBoxLayout(grpAuto);
    for (int i = 0; i < DebugTraceModel::kBoxes; ++i) {
        auto* c = new QCheckBox(grpAuto);
        c->setTristate(true);
        c->hide();
        chkShowWhat_[static_cast<std::size_t>(i)] = c;
        autoBox->addWidget(c);
        connect(c, &QCheckBox::clicked, this, [this, i] {
            if (syncing_) return;
            model_.clickBox(i);
            sync();
        });
    }
    autoBox->addStretch();
    chkLogToDisk_ = new QCheckBox("&Log to disk", this);
    chkLogToDisk_->setToolTip("Write the trace to " + ToQ(TraceFilePath()));
    connect(chkLogToDisk_, &QCheckBox::toggled, this, [this](bool on) { logToDisk(on); });
    cbClear_ = new QPushButton("&Clear", this);
    connect(cbClear_, &QPushButton::clicked, this, [this] {
        model_.Clear();
        sync();
    });
    txtLog_ = new QPlainTextEdit(this);
    txtLog_->setReadOnly(true);
    txtLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog_->setFont(NamedFont("Courier New", 9));
    txtLog_->setTabStopDistance(txtLog_->fontMetrics().horizontalAdvance(' ') * 8);

    auto* side = new QVBoxLayout;
    side->addWidget(grpShow);
    side->addWidget(grpAuto, 1);
    side->addWidget(chkLogToDisk_);
    side->addWidget(cbClear_);
    auto* top = new QHBoxLayout(this);
    top->addLayout(side);
    top->addWidget(txtLog_, 1);
    resize(680, 440);

    // The model adds lines from inside the link's work; the window catches up on its own tick.
    refresh_ = new QTimer(this);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] { sync(); });
    sync();
}

frmDebug::~frmDebug() = default;

void frmDebug::setTraceWhileHidden(bool on) {
    traceWhileHidden_ = on;
    if (on) model_.setVisible(true);
}

void frmDebug::logToDisk(bool on) {
    if (on && !traceFile_.isOpen()) {
        const std::string path = tracePath();
        if (const Status s = traceFile_.open(path); !s.ok()) {
            chkLogToDisk_->setChecked(false);
            chkLogToDisk_->setToolTip("Cannot log to disk: " + ToQ(s.error().description));
            return;
        }
        chkLogToDisk_->setToolTip("Writing the trace to " + ToQ(path));
    } else if (!on) {
        traceFile_.close();
        chkLogToDisk_->setToolTip("Write the trace to " + ToQ(tracePath()));
    }
    model_.setLogToDisk(on);
}

void frmDebug::logLine(const std::string& line) {
    if (!traceFile_.isOpen()) return;
    if (const Status s = traceFile_.write(line); !s) {
        // The disk refused: say so at the box and stop logging.
        chkLogToDisk_->setChecked(false);
        chkLogToDisk_->setToolTip("Disk log stopped: " + ToQ(s.error().description));
    }
}

void frmDebug::setShown(bool on) {
    model_.setVisible(on || traceWhileHidden_);
    if (on) {
        show();
        refresh_->start();
    } else {
        refresh_->stop();
        hide();
    }
    sync();
}

void frmDebug::sync() {
    syncing_ = true;
    for (int m = 1; m <= 3; ++m) {
        obShowWhat_[static_cast<std::size_t>(m - 1)]->setChecked(model_.mode() == m);
    }
    const auto& boxes = model_.boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        QCheckBox* c = chkShowWhat_[i];
        c->setText(QString::fromLatin1(boxes[i].caption.c_str()));
        c->setVisible(boxes[i].visible);
        c->setCheckState(boxes[i].value == 1   ? Qt::Checked
                         : boxes[i].value == 2 ? Qt::PartiallyChecked
                                               : Qt::Unchecked);
    }
    chkLogToDisk_->setChecked(model_.logToDisk());
    const std::string& log = model_.log();
    if (log != shown_) {
        QScrollBar* bar = txtLog_->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        if (log.size() > shown_.size() && log.compare(0, shown_.size(), shown_) == 0) {
            QTextCursor end(txtLog_->document());
            end.movePosition(QTextCursor::End);
            end.insertText(LogText(std::string_view(log).substr(shown_.size())));
        } else {
            txtLog_->setPlainText(LogText(log));
        }
        shown_ = log;
        if (atEnd) bar->setValue(bar->maximum());
    }
    syncing_ = false;
}

void frmDebug::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    const Qt::WindowStates s = windowState();
    model_.resized(s & Qt::WindowMinimized   ? DebugTraceModel::WindowState::Minimized
                   : s & Qt::WindowMaximized ? DebugTraceModel::WindowState::Maximized
                                             : DebugTraceModel::WindowState::Normal);
    sync();
}

void frmDebug::closeEvent(QCloseEvent* e) {
    // Its own close box only hides it, as the label does; the log stays.
    e->accept();
    setShown(false);
}

}  // namespace kestrel::ui
