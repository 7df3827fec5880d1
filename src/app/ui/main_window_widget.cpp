#include "app/ui/main_window_widget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/ui/art.h"

namespace kestrel::ui {

namespace {

const QColor kLightGrey(192, 192, 192);
const QColor kLightBlue(128, 128, 255);
const QColor kWarningRed(255, 64, 64);
const QColor kLcdInk(28, 36, 26);
const QColor kLineWatchAmber(255, 176, 64);

QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(align);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->setAutoFillBackground(false);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The area of the message lines ends at the bottom of the picture's panel; a text too long for it
// takes the keys' row below as well (the panel grows over it), down to the buttons' panel.
constexpr int kMessagesBottom = 3220;
constexpr int kMessagesGrownBottom = 3800;
constexpr int kPanelBottom = 3240;  // where the picture's message panel ends
const QColor kPanelGrey(0x26, 0x29, 0x2d);

// A text as a wrapping label shows it: paths and long names may break after "/", "_" and "-".
QString Breakable(const std::string& text) {
    QString t = ToQ(text);
    for (const QChar c : {QChar('/'), QChar('_'), QChar('-')})
        t.replace(c, QString(c) + QChar(0x200B));
    return t;
}

// As many rows of text as fit in height at width, the last one ending in "..." when text goes
// on beyond it.
QString FitRows(const std::string& text, const QFontMetrics& fm, int width, int height) {
    const QString t = Breakable(text);
    const int rows = std::max(1, height / std::max(1, fm.lineSpacing()));
    QStringList lines;
    QString rest = t;
    while (!rest.isEmpty() && lines.size() < rows - 1) {
        // The longest start of rest that fits, broken after a blank or a break mark.
        int n = rest.size();
        while (n > 0 && fm.horizontalAdvance(rest.left(n)) > width) --n;
        if (n < rest.size()) {
            const int brk = std::max(rest.lastIndexOf(' ', n), rest.lastIndexOf(QChar(0x200B), n));
            if (brk > 0) n = brk + 1;
        }
        lines << rest.left(n).trimmed();
        rest = rest.mid(n);
    }
    if (!rest.isEmpty()) lines << fm.elidedText(rest.trimmed(), Qt::ElideRight, width);
    return lines.join('\n');
}

// Puts as much of text into the word-wrapped label as its rows at width show, ending in "...".
// The label's own wrapping measures a shade differently from the font metrics: narrower rows
// until it agrees.
void CutToRows(QLabel* label, const std::string& text, int width, int height) {
    for (int w = width; w > 8; w -= 4) {
        label->setText(FitRows(text, label->fontMetrics(), w, height));
        if (label->heightForWidth(width) <= height) return;
    }
}

// "Start" becomes "&Start": the first letter is the mnemonic unless the text names one.
QString WithMnemonic(const std::string& text) {
    const QString t = ToQ(text);
    return t.contains('&') || t.isEmpty() ? t : "&" + t;
}

}  // namespace

MainWindowWidget::MainWindowWidget(QWidget* parent) : QWidget(parent) {
    RegisterFontSubstitutes();
    setWindowTitle("Kestrel");
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    imgBGround_ = new SvgPicture(kOrganiserArt, this);
    imgProgName_ = new SvgPicture(kProgNameArt, this);

    const QFont lcd = NamedFont("Courier New", 9, true);
    const QFont small = NamedFont("Arial", 6.75);
    const QFont sans = NamedFont("MS Sans Serif", 8.25);
    for (auto& l : tlDisplay_) {
        l = MakeLabel(this, "1234567890123456", lcd, kLcdInk, Qt::AlignLeft | Qt::AlignVCenter);
    }
    lblDebug_ =
        MakeLabel(this, "debug...", NamedFont("MS Sans Serif", 8.25, false, true), kLightBlue);
    lblDebug_->setCursor(Qt::PointingHandCursor);
    lblDebug_->installEventFilter(this);
    lblDebug_->hide();
    tlProgVers_ = MakeLabel(this, QString(), sans, kLightGrey, Qt::AlignRight | Qt::AlignTop);

    const char* headings[4] = {"Files", "Bytes", "Received", "Sent"};
    for (int i = 0; i < 4; ++i) {
        const Qt::Alignment a =
            i >= 2 ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop;
        tlStatLabel_[static_cast<std::size_t>(i)] =
            MakeLabel(this, headings[i], small, kLightGrey, a);
        tlStatLabel_[static_cast<std::size_t>(i)]->hide();
    }
    for (auto& c : counters_) {
        c = MakeLabel(this, "0", small, kLightGrey, Qt::AlignRight | Qt::AlignTop);
        c->hide();
    }
    for (auto& b : tlBottomText_) {
        b = MakeLabel(this, QString(), sans, kLightGrey, Qt::AlignLeft | Qt::AlignTop);
        b->hide();
    }
    // The panel's extension over the keys, behind the message lines, while a text needs it.
    grownPanel_ = new QWidget(this);
    // It continues the panel downwards: no edge at the top, where it covers the panel's own.
    grownPanel_->setStyleSheet(QString("background: %1; border: 1px solid #3d4146;"
                                       "border-top: none; border-bottom-left-radius: 3px;"
                                       "border-bottom-right-radius: 3px;")
                                   .arg(kPanelGrey.name()));
    grownPanel_->setAttribute(Qt::WA_StyledBackground);
    grownPanel_->hide();
    tlWarning_ = MakeLabel(this, "Error", NamedFont("MS Sans Serif", 8.25, true), kWarningRed);
    tlWarning_->hide();
    tlLineWatch_ = MakeLabel(this, QString(), NamedFont("Arial", 7.5), kLineWatchAmber);
    tlLineWatch_->setWordWrap(true);
    tlLineWatch_->hide();
    tlDevice_ = MakeLabel(this, QString(), small, kLightGrey, Qt::AlignHCenter | Qt::AlignTop);
    tlDevice_->hide();
    // A thin bar in the display's bottom margin, in the display's own ink.
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setStyleSheet(
        QString("QProgressBar { border: 1px solid %1; background: transparent; }"
                "QProgressBar::chunk { background: %1; }")
            .arg(kLcdInk.name()));
    progress_->hide();

    pbFolder_ = new QPushButton(this);
    pbFolder_->setIcon(QIcon(QString::fromLatin1(kFolderArt)));
    pbFolder_->setToolTip("Folder");
    pbFolder_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F));
    pbSetup_ = new QPushButton("Set&up...", this);
    pbStartStop_ = new QPushButton("&Start", this);
    pbHide_ = new QPushButton("&Hide", this);
    pbShutDown_ = new QPushButton("Shut &Down", this);
    for (QPushButton* b : {pbFolder_, pbSetup_, pbStartStop_, pbHide_, pbShutDown_}) {
        b->setFont(sans);
        b->setAutoDefault(false);
    }
    connect(pbStartStop_, &QPushButton::clicked, this, [this] { call(handlers_.startStop); });
    connect(pbSetup_, &QPushButton::clicked, this, [this] { call(handlers_.setup); });
    connect(pbFolder_, &QPushButton::clicked, this, [this] { call(handlers_.folder); });
    connect(pbHide_, &QPushButton::clicked, this, [this] {
        if (handlers_.hide) {
            handlers_.hide();
        } else {
            minimize();
        }
    });
    auto shutDown = [this] {
        if (handlers_.shutDown) {
            handlers_.shutDown();
        } else {
            close();
        }
    };
    connect(pbShutDown_, &QPushButton::clicked, this, shutDown);

    openFolder_ = new QAction("&Open download folder", this);
    openFolder_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openFolder_, &QAction::triggered, this, [this] { call(handlers_.openFolder); });
    chooseFolder_ = new QAction("&Choose download folder...", this);
    connect(chooseFolder_, &QAction::triggered, this, [this] {
        if (pbFolder_->isEnabled()) pbFolder_->click();
    });
    openPackImage_ = new QAction("Open pack &image...", this);
    openPackImage_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(openPackImage_, &QAction::triggered, this, [this] {
        if (handlers_.openPackImage) handlers_.openPackImage(std::string());
    });
    transfers_ = new QAction("&Transfers...", this);
    transfers_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(transfers_, &QAction::triggered, this, [this] { call(handlers_.showTransfers); });
    quit_ = new QAction("&Quit", this);
    quit_->setShortcut(QKeySequence::Quit);
    connect(quit_, &QAction::triggered, this, shutDown);
    for (QAction* a : {openFolder_, chooseFolder_, openPackImage_, transfers_, quit_}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setAcceptDrops(true);
    // The fonts as designed, which the zoom scales.
    for (QWidget* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        baseFonts_.emplace_back(c, c->font());
    // A default size at which the display can be read on today's screens; the window may be
    // made larger or smaller (not below the design's size), the picture scaling with it.
    zoom_ = DefaultZoom();
    setMinimumSize(designSize(1.0));
    resize(designSize(zoom_));
    layoutControls();
}

namespace {

// The first local .opk file among what is dragged; empty when there is none.
std::string PackImageIn(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(".opk", Qt::CaseInsensitive)) return path.toLocal8Bit().toStdString();
    }
    return {};
}

}  // namespace

void MainWindowWidget::dragEnterEvent(QDragEnterEvent* e) {
    if (!PackImageIn(e->mimeData()).empty() && handlers_.openPackImage)
        e->acceptProposedAction();
    else
        e->ignore();
}

void MainWindowWidget::dropEvent(QDropEvent* e) {
    const std::string path = PackImageIn(e->mimeData());
    if (path.empty() || !handlers_.openPackImage) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    handlers_.openPackImage(path);
}

MainWindowWidget::~MainWindowWidget() {
    // Boxes still open go with the window, unanswered.
    for (const QPointer<QMessageBox>& box : notices_) {
        if (box) box->disconnect(this);
    }
}

void MainWindowWidget::layoutControls() {
    const double k = scale();
    // Every control in twips from the design, scaled, the whole centred in the window.
    auto at = [&](int x, int y, int w, int h) { return Twips(k, x, y, w, h).translated(origin_); };
    for (const auto& [widget, base] : baseFonts_) {
        QFont f = base;
        f.setPointSizeF(base.pointSizeF() * zoom_);
        widget->setFont(f);
    }
    imgBGround_->setGeometry(at(0, 0, 2370, 4410));
    tlDisplay_[0]->setGeometry(at(330, 418, 1771, 198));
    tlDisplay_[1]->setGeometry(at(330, 649, 1771, 198));
    lblDebug_->setGeometry(at(240, 1650, 735, 195));
    tlProgVers_->setGeometry(at(240, 1665, 1800, 255));
    imgProgName_->setGeometry(at(255, 1350, 1830, 315));
    tlStatLabel_[0]->setGeometry(at(210, 2100, 495, 255));
    tlStatLabel_[1]->setGeometry(at(210, 2265, 495, 255));
    tlStatLabel_[2]->setGeometry(at(795, 1920, 855, 255));
    tlStatLabel_[3]->setGeometry(at(1470, 1920, 645, 255));
    counters_[0]->setGeometry(at(675, 2100, 735, 255));
    counters_[1]->setGeometry(at(675, 2265, 735, 255));
    counters_[2]->setGeometry(at(1365, 2100, 735, 255));
    counters_[3]->setGeometry(at(1365, 2265, 735, 255));
    tlBottomText_[0]->setGeometry(at(210, 2520, 1905, 255));
    tlBottomText_[1]->setGeometry(at(210, 2715, 1905, 405));
    tlBottomText_[2]->setGeometry(at(210, 2925, 1905, 255));
    tlWarning_->setGeometry(at(210, 2520, 1935, 615));
    tlLineWatch_->setGeometry(at(210, 2520, 1935, 615));
    tlDevice_->setGeometry(at(210, 2520, 1905, 255));
    tlDevice_->setText(tlDevice_->fontMetrics().elidedText(tlDevice_->toolTip(), Qt::ElideMiddle,
                                                           tlDevice_->width()));
    progress_->setGeometry(at(330, 880, 1771, 60));
    pbFolder_->setGeometry(at(180, 3840, 495, 360));
    pbFolder_->setIconSize(Twips(k, 0, 0, 360, 270).size());
    pbSetup_->setGeometry(at(780, 3840, 780, 360));
    pbStartStop_->setGeometry(at(1650, 3840, 495, 360));
    pbHide_->setGeometry(at(0, 4400, 1200, 255));
    pbShutDown_->setGeometry(at(1200, 4400, 1200, 255));
    // The line under the message lines sits below the two-line message line (2).
    tlBottomText_[2]->raise();
    // The version label overlaps the debug link; the link must take the clicks.
    lblDebug_->raise();
    layoutMessages();
}

double MainWindowWidget::pixelsPerTwip() const {
    return PixelsPerTwip(this) * zoom_;
}

QSize MainWindowWidget::designSize(double zoom) const {
    return Twips(PixelsPerTwip(this) * zoom, 0, 0, kClientWidth, kClientHeight).size();
}

double MainWindowWidget::DefaultZoom() const {
    // The smallest zoom (in quarter steps) at which the display's capitals are 14 pixels high,
    // as far as the screen takes the window.
    double zoom = 1.0;
    QFont lcd = NamedFont("Courier New", 9, true);
    for (; zoom < 4.0; zoom += 0.25) {
        lcd.setPointSizeF(9 * zoom);
        if (QFontMetrics(lcd, this).capHeight() >= kDisplayCapHeight) break;
    }
    if (const QScreen* s = screen()) {
        while (zoom > 1.0 && designSize(zoom).height() > s->availableGeometry().height() * 9 / 10)
            zoom -= 0.25;
    }
    return zoom;
}

void MainWindowWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The design keeps its proportions: the zoom of the side that limits it, the rest centred.
    const QSize base = designSize(1.0);
    const double z = std::min(static_cast<double>(width()) / base.width(),
                              static_cast<double>(height()) / base.height());
    const QSize used = designSize(z);
    const QPoint origin((width() - used.width()) / 2, (height() - used.height()) / 2);
    if (std::abs(z - zoom_) < 1e-6 && origin == origin_) return;
    zoom_ = z;
    origin_ = origin;
    layoutControls();
}

void MainWindowWidget::layoutMessages() {
    const double k = scale();
    auto at = [&](int x, int y, int w, int h) { return Twips(k, x, y, w, h).translated(origin_); };
    QRect area = at(210, 2715, 1905, kMessagesBottom - 2715);
    QLabel* l2 = tlBottomText_[1];
    QLabel* l3 = tlBottomText_[2];
    const bool line3Used = !bottomText_[2].empty();
    // Places lines 2 and 3 in the font; true when both show all of their text. With cut set,
    // a line 3 too long for its rows ends in "..." on its last whole row.
    auto place = [&](const QFont& font, bool cut) {
        l2->setFont(font);
        l3->setFont(font);
        // Line 2 wraps when asked to or when it does not fit on its line; line 3 follows it.
        const bool fits = l2->fontMetrics().horizontalAdvance(ToQ(bottomText_[1])) <= area.width();
        l2->setWordWrap(wrapLine2_ || !fits);
        l2->setText(l2->wordWrap() ? Breakable(bottomText_[1]) : ToQ(bottomText_[1]));
        const int need2 =
            l2->wordWrap() ? l2->heightForWidth(area.width()) : l2->fontMetrics().height();
        // A line 2 that wraps takes the rows it needs, so that line 3 has the rest.
        int line2Height = fits ? Twips(k, 0, 2715, 0, 405).height() : need2;
        if (!line3Used) line2Height = area.height();
        // Line 3, when used, keeps at least one row.
        line2Height = std::min(
            line2Height, area.height() - (line3Used ? l3->fontMetrics().lineSpacing() + 2 : 0));
        if (cut && l2->wordWrap()) CutToRows(l2, bottomText_[1], area.width(), line2Height);
        l2->setGeometry(area.left(), area.top(), area.width(), line2Height);
        // Line 3 starts under line 2's one row (where the window's design puts it), or below a
        // line 2 that needed more rows.
        const int top3 =
            fits ? std::min(at(0, 2925, 0, 0).top(), area.top() + l2->fontMetrics().lineSpacing())
                 : area.top() + line2Height;
        const int height3 = std::max(0, area.bottom() + 1 - top3);
        l3->setWordWrap(true);
        l3->setText(Breakable(bottomText_[2]));
        if (cut) CutToRows(l3, bottomText_[2], area.width(), height3);
        l3->setGeometry(area.left(), top3, area.width(), height3);
        const bool all3 = !line3Used || l3->heightForWidth(area.width()) <= height3;
        return need2 <= line2Height && all3;
    };
    // A text too long for the lines takes a slightly smaller font, then the panel grows over the
    // keys; only what does not fit even there is cut (the tool tip has it all in any case).
    grownPanel_->hide();
    for (const double points : {8.25, 7.5}) {
        if (place(NamedFont("MS Sans Serif", points * zoom_), false)) return;
    }
    area = at(210, 2715, 1905, kMessagesGrownBottom - 2715);
    grownPanel_->setGeometry(
        at(120, kPanelBottom - 20, 2130, kMessagesGrownBottom + 30 - (kPanelBottom - 20)));
    grownPanel_->setVisible((bottomVisible_[1] || bottomVisible_[2]) && !lineWarning_);
    grownPanel_->lower();
    imgBGround_->lower();
    for (const double points : {8.25, 7.5, 6.75}) {
        if (place(NamedFont("MS Sans Serif", points * zoom_), false)) return;
    }
    (void)place(NamedFont("MS Sans Serif", 6.75 * zoom_), true);
}

namespace {

void Dress(QMessageBox& box, const std::string& title, const std::string& text, MsgIcon icon,
           MsgButtons buttons, bool defaultNo) {
    box.setWindowTitle(ToQ(title));
    QString t = ToQ(text);
    t.replace("\r\n", "\n");
    box.setText(t);
    switch (icon) {
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::None:
            break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
}

}  // namespace

MsgResult MainWindowWidget::Show(const std::string& title, const std::string& text, MsgIcon icon,
                                 MsgButtons buttons, bool defaultNo) {
    if (handlers_.messageBox) return handlers_.messageBox(title, text, icon, buttons, defaultNo);
    // Shown without waiting: the server goes on meanwhile, and whoever must wait for the user
    // (the close, a failed start-up) waits through afterNotices.
    auto* box = new QMessageBox(this);
    Dress(*box, title, text, icon, buttons, defaultNo);
    notices_.push_back(box);
    connect(box, &QMessageBox::finished, this, [this, box] {
        notices_.removeAll(box);
        box->deleteLater();
        if (openNotices() == 0) {
            auto then = std::move(afterNotices_);
            afterNotices_.clear();
            for (auto& fn : then) fn();
        }
    });
    box->open();
    return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::No;
}

int MainWindowWidget::openNotices() const {
    int n = 0;
    for (const QPointer<QMessageBox>& box : notices_) n += box ? 1 : 0;
    return n;
}

void MainWindowWidget::afterNotices(std::function<void()> then) {
    if (!then) return;
    if (openNotices() == 0) {
        then();
    } else {
        afterNotices_.push_back(std::move(then));
    }
}

void MainWindowWidget::openQuestion(const std::string& title, const std::string& text, MsgIcon icon,
                                    bool defaultNo, std::function<void(bool yes)> answered) {
    closeQuestion();
    auto* box = new QMessageBox(this);
    Dress(*box, title, text, icon, MsgButtons::YesNo, defaultNo);
    box->setAttribute(Qt::WA_DeleteOnClose);
    question_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, answered = std::move(answered)](int r) {
        if (question_ != box) return;  // replaced or closed: never answered
        question_ = nullptr;
        if (answered) answered(r == QMessageBox::Yes);
    });
    box->open();
}

void MainWindowWidget::closeQuestion() {
    QMessageBox* box = question_;
    if (!box) return;
    question_ = nullptr;
    box->close();
}

void MainWindowWidget::setDisplayLine(int line, const std::string& text) {
    if (line < 1 || line > 2) return;
    // One character a byte: the display shows what the Organiser's character set would.
    tlDisplay_[static_cast<std::size_t>(line - 1)]->setText(
        QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindowWidget::setBottomText(int line, const std::string& text) {
    if (line < 1 || line > 3) return;
    const auto i = static_cast<std::size_t>(line - 1);
    bottomText_[i] = text;
    tlBottomText_[i]->setText(ToQ(text));
    tlBottomText_[i]->setToolTip(ToQ(text));
    if (line > 1) layoutMessages();
}

void MainWindowWidget::setBottomVisible(int line, bool visible) {
    if (line < 1 || line > 3) return;
    bottomVisible_[static_cast<std::size_t>(line - 1)] = visible;
    applyBottomVisibility();
}

void MainWindowWidget::setBottomAlign(TextAlign align) {
    const Qt::Alignment a =
        (align == TextAlign::Center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
    for (QLabel* l : tlBottomText_) l->setAlignment(a);
}

void MainWindowWidget::setBottomWrap(bool wrapLine2) {
    wrapLine2_ = wrapLine2;
    layoutMessages();
}

void MainWindowWidget::setWarningVisible(bool visible) {
    warningVisible_ = visible;
    applyBottomVisibility();
}

void MainWindowWidget::setWarningCaption(const std::string& text) {
    tlWarning_->setText(ToQ(text));
}

void MainWindowWidget::applyBottomVisibility() {
    bool any = lineWarning_ || warningVisible_;
    for (std::size_t i = 0; i < 3; ++i) {
        tlBottomText_[i]->setVisible(bottomVisible_[i] && !lineWarning_);
        any = any || bottomVisible_[i];
    }
    tlWarning_->setVisible(warningVisible_ && !lineWarning_);
    layoutMessages();  // the grown panel shows only with its lines
    tlLineWatch_->setVisible(lineWarning_);
    // The device line gives way to any message.
    tlDevice_->setVisible(!tlDevice_->toolTip().isEmpty() && !any);
}

void MainWindowWidget::setDeviceText(const std::string& text) {
    const QString t = ToQ(text);
    tlDevice_->setToolTip(t);
    tlDevice_->setText(tlDevice_->fontMetrics().elidedText(t, Qt::ElideMiddle, tlDevice_->width()));
    applyBottomVisibility();
}

void MainWindowWidget::addTransfer(const JournalEntry& entry) {
    if (handlers_.transferLogged) handlers_.transferLogged(entry);
}

void MainWindowWidget::setProgress(bool visible, int percent, const std::string& text) {
    if (!visible) {
        progress_->hide();
        return;
    }
    if (percent < 0) {
        progress_->setRange(0, 0);  // the size is unknown: the bar only shows that bytes move
    } else {
        progress_->setRange(0, 100);
        progress_->setValue(percent);
    }
    progress_->setToolTip(ToQ(text));
    progress_->show();
}

void MainWindowWidget::setLineWarning(bool on, const std::string& line1, const std::string& line2) {
    lineWarning_ = on;
    if (on) {
        tlLineWatch_->setText(ToQ(line1) + "\n" + ToQ(line2));
        tlLineWatch_->setToolTip(tlLineWatch_->text());
    }
    applyBottomVisibility();
}

void MainWindowWidget::setStatHeading(int index, const std::string& text) {
    if (index < 1 || index > 4) return;
    tlStatLabel_[static_cast<std::size_t>(index - 1)]->setText(ToQ(text));
}

void MainWindowWidget::setStatsVisible(bool visible) {
    statsVisible_ = visible;
    for (QLabel* l : tlStatLabel_) l->setVisible(visible);
    for (QLabel* l : counters_) l->setVisible(visible);
}

void MainWindowWidget::setCounter(int which, const std::string& text) {
    if (which < 0 || which > 3) return;
    counters_[static_cast<std::size_t>(which)]->setText(ToQ(text));
}

void MainWindowWidget::setStartStopCaption(const std::string& text) {
    pbStartStop_->setText(WithMnemonic(text));
}

void MainWindowWidget::setFolderPath(const std::string& path) {
    pbFolder_->setToolTip("Download folder: " + ToQ(path) +
                          "\nRight-click the window to open it (Ctrl+O)");
}
void MainWindowWidget::setStartStopEnabled(bool on) {
    pbStartStop_->setEnabled(on);
}
void MainWindowWidget::setSetupEnabled(bool on) {
    pbSetup_->setEnabled(on);
}
void MainWindowWidget::focusStartStop() {
    pbStartStop_->setFocus(Qt::OtherFocusReason);
}
void MainWindowWidget::focusSetup() {
    pbSetup_->setFocus(Qt::OtherFocusReason);
}
void MainWindowWidget::minimize() {
    showMinimized();
}

void MainWindowWidget::restore() {
    if (QWidget::isMinimized() || isMaximized()) showNormal();
}

void MainWindowWidget::bringToFront() {
    raise();
    activateWindow();
}

void MainWindowWidget::setCaption(const std::string& text) {
    setWindowTitle(ToQ(text));
}
void MainWindowWidget::setDebugLabelVisible(bool on) {
    lblDebug_->setVisible(on);
}

void MainWindowWidget::setVersion(const std::string& caption, const std::string& toolTip) {
    tlProgVers_->setText(ToQ(caption));
    tlProgVers_->setToolTip(ToQ(toolTip));
}

void MainWindowWidget::closeWindow() {
    closing_ = true;
    close();
}

void MainWindowWidget::showSetupDialog(std::function<void()> done) {
    if (handlers_.showSetupDialog) {
        handlers_.showSetupDialog(std::move(done));
    } else if (done) {
        done();
    }
}

void MainWindowWidget::pickFolder(const std::string& caption, const std::string& prompt,
                                  const std::string& initial,
                                  std::function<void(const std::string& folder)> chosen) {
    if (handlers_.pickFolder) {
        handlers_.pickFolder(caption, prompt, initial, std::move(chosen));
    } else if (chosen) {
        chosen({});
    }
}

void MainWindowWidget::toggleDebugWindow() {
    call(handlers_.toggleDebugWindow);
}
void MainWindowWidget::unloadDebugWindow() {
    call(handlers_.unloadDebugWindow);
}

void MainWindowWidget::closeEvent(QCloseEvent* e) {
    if (!closing_ && handlers_.queryClose && !handlers_.queryClose()) {
        e->ignore();
        return;
    }
    closing_ = true;
    e->accept();
    if (!closedReported_) {
        closedReported_ = true;
        call(handlers_.closed);
    }
}

void MainWindowWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) call(handlers_.resized);
}

void MainWindowWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    call(handlers_.resized);
}

bool MainWindowWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lblDebug_ && e->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton && lblDebug_->rect().contains(m->position().toPoint())) {
            call(handlers_.debugLabel);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace kestrel::ui
