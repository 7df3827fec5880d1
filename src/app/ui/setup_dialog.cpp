#include "app/ui/setup_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/ui/art.h"
#include "platform/event_loop.h"
#include "serial/consoles.h"
#include "serial/device_list.h"
#include "serial/device_state.h"
#include "serial/net_address.h"
#include "serial/net_connector.h"
#include "serial/port_map.h"

namespace kestrel::ui {

namespace {

void SetTextColour(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kReadableContrast = 4.5;
constexpr int kByIdItemRole = Qt::UserRole + 1;
const QColor kDeviceGrey(96, 96, 96);

// A network entry's answer in a few words; the address is in the entry already.
QString TrialState(NetConnector::Progress p, const Error& e) {
    if (p == NetConnector::Progress::Connected) return "ok";
    if (e.source == "CommOpen (getaddrinfo)") return "unknown host";
    if (e.errnum == ECONNREFUSED) return "refused: nothing listens there";
    if (e.errnum == ETIMEDOUT) {
        return QString("no answer in %1 s").arg(NetConnector::kConnectLimitMs / 1000);
    }
    if (e.errnum <= 0) return "refused";  // the tool tip has the whole reason
    QString why = QString::fromLocal8Bit(std::strerror(e.errnum));
    if (!why.isEmpty()) why[0] = why[0].toLower();
    return "refused: " + why;
}

SetupLogic::DevicePath DevicesOf(const PortMap* map) {
    if (!map) return {};
    return [map](int port) { return map->devicePath(port); };
}

}  // namespace

// One network entry's trial connection. The watches follow the connector's descriptor (the
// resolver's pipe, then the socket); the timer makes sure the time limit is noticed.
struct frmSetup::NetTrial {
    QListWidgetItem* item;
    QString text;  // the entry without its state
    NetAddress address;
    NetConnector connector;
    int watched = -1;
    bool answered = false;
    std::unique_ptr<FdWatch> readable, writable;
    std::unique_ptr<Timer> limit;
    NetTrial(QListWidgetItem* i, QString t, NetAddress a, EventLoop& loop)
        : item(i),
          text(std::move(t)),
          address(std::move(a)),
          connector(ResolveWithGetaddrinfo, [&loop] { return loop.nowMs(); }) {}
};

frmSetup::frmSetup(SetupLogic::Probe probe, const PortMap* map, const SetupValues& values,
                   QWidget* parent, std::string devRoot, EventLoop* loop)
    : QDialog(parent), logic_(std::move(probe), DevicesOf(map)), map_(map), loop_(loop) {
    RegisterFontSubstitutes();
    setWindowTitle("Kestrel Setup");
    setFont(NamedFont("MS Sans Serif", 8.25));

    auto* grpPort = new QGroupBox("&Port", this);
    auto* portGrid = new QGridLayout(grpPort);
    auto* portGroup = new QButtonGroup(this);
    for (int i = 1; i <= 5; ++i) {
        auto* b = new QRadioButton(i < 5 ? QString("COM&%1").arg(i) : QString("CO&M"), grpPort);
        obPort_[static_cast<std::size_t>(i - 1)] = b;
        portGroup->addButton(b, i);
        connect(b, &QRadioButton::clicked, this, [this, i] { portClicked(i); });
    }
    for (int i = 0; i < 4; ++i)
        portGrid->addWidget(obPort_[static_cast<std::size_t>(i)], i / 2, i % 2);
    txtPortNo_ = new QLineEdit(grpPort);
    txtPortNo_->setFixedWidth(fontMetrics().horizontalAdvance("0000") + 10);
    txtPortNo_->installEventFilter(this);
    pbCheckPort_ = new QPushButton("c&heck", grpPort);
    pbCheckPort_->setAutoDefault(false);
    auto* otherRow = new QHBoxLayout;
    otherRow->addWidget(obPort_[4]);
    otherRow->addWidget(txtPortNo_);
    otherRow->addWidget(pbCheckPort_);
    otherRow->addStretch();
    portGrid->addLayout(otherRow, 2, 0, 1, 2);
    // The port's texts wrap or are cut with their whole text as tool tip: a long reason or
    // device name never widens the dialog (OK and Cancel stay where they are).
    lblStatus_ = new QLabel(grpPort);
    lblStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblStatus_->setWordWrap(true);
    portGrid->addWidget(lblStatus_, 3, 0, 1, 2);
    lblReason_ = new QLabel(grpPort);
    lblReason_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblReason_->setWordWrap(true);
    lblReason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    portGrid->addWidget(lblReason_, 4, 0, 1, 2);
    lblDevice_ = new QLabel(grpPort);
    lblDevice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblDevice_->setWordWrap(true);
    lblDevice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    portGrid->addWidget(lblDevice_, 5, 0, 1, 2);

    auto* grpBaud = new QGroupBox("&Baud", this);
    auto* baudBox = new QVBoxLayout(grpBaud);
    for (std::size_t i = 0; i < SetupLogic::kBauds.size(); ++i) {
        const int baud = SetupLogic::kBauds[i];
        auto* b = new QRadioButton(QString::number(baud), grpBaud);
        obBaud_[i] = b;
        baudBox->addWidget(b);
        connect(b, &QRadioButton::clicked, this, [this, baud] { logic_.selectBaud(baud); });
    }
    baudBox->addStretch();

    auto* grpOptions = new QGroupBox("Options", this);
    auto* optBox = new QVBoxLayout(grpOptions);
    auto* label1 = new QLabel("&Transfer data-files as", grpOptions);
    cboFileType_ = new QComboBox(grpOptions);
    label1->setBuddy(cboFileType_);
    for (const char* t : SetupLogic::kFileTypes) cboFileType_->addItem(t);
    cbAutoStart_ = new QCheckBox("&Autostart", grpOptions);
    optBox->addWidget(label1);
    optBox->addWidget(cboFileType_);
    optBox->addWidget(cbAutoStart_);
    connect(cboFileType_, &QComboBox::currentIndexChanged, this,
            [this](int i) { logic_.selectFileType(i); });
    connect(cbAutoStart_, &QCheckBox::toggled, this, [this](bool on) { logic_.setAutoStart(on); });

    auto* grpDevices = new QGroupBox("Serial devices found", this);
    auto* devBox = new QVBoxLayout(grpDevices);
    lstDevices_ = new QListWidget(grpDevices);
    lstDevices_->setMinimumHeight(fontMetrics().height() * 4);
    devBox->addWidget(lstDevices_);
    connect(lstDevices_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { chooseListed(item); });

    pbOK_ = new QPushButton("&OK", this);
    pbCancel_ = new QPushButton("&Cancel", this);
    pbOK_->setDefault(true);
    connect(pbOK_, &QPushButton::clicked, this, [this] {
        accepted_ = logic_.accept();
        accept();
    });
    connect(pbCancel_, &QPushButton::clicked, this, [this] {
        accepted_.reset();
        reject();
    });
    connect(txtPortNo_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (syncing_) return;
        logic_.setPortText(t.toStdString());
        sync();
    });
    connect(pbCheckPort_, &QPushButton::clicked, this, [this] {
        if (!logic_.check()) beep();
        sync();
    });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(pbOK_);
    buttons->addWidget(pbCancel_);
    buttons->addStretch();
    auto* top = new QGridLayout(this);
    top->addWidget(grpPort, 0, 0);
    top->addWidget(grpBaud, 0, 1);
    top->addLayout(buttons, 0, 2);
    top->addWidget(grpOptions, 1, 0, 1, 2);
    top->addWidget(grpDevices, 2, 0, 1, 3);

    // Whatever is still being tried is of no use once the dialog has closed.
    connect(this, &QDialog::finished, this, [this] { trials_.clear(); });

    QApplication::setOverrideCursor(Qt::WaitCursor);
    logic_.Load(values);
    QApplication::restoreOverrideCursor();
    fillDevices(devRoot);
    sync();
}

frmSetup::~frmSetup() = default;

std::size_t frmSetup::pendingTrials() const {
    return static_cast<std::size_t>(
        std::count_if(trials_.begin(), trials_.end(), [](const auto& t) { return !t->answered; }));
}

void frmSetup::startTrial(QListWidgetItem* item, const QString& text, const std::string& path) {
    const auto address = ParseNetAddress(path);
    if (!loop_ || !address) return;
    item->setText(text + "   checking...");
    auto trial = std::make_shared<NetTrial>(item, text, *address, *loop_);
    trials_.push_back(trial);
    // Started once the dialog is up: even a connect refused at once never delays the opening.
    loop_->post([this, weak = std::weak_ptr<NetTrial>(trial)] {
        const auto t = weak.lock();
        if (!t) return;
        t->connector.start(t->address);
        t->limit = loop_->createTimer();
        // Past the limit the connector fails; a tick a little early looks again shortly.
        t->limit->setHandler([this, raw = t.get()] {
            raw->limit->setInterval(100);
            advanceTrial(*raw);
        });
        t->limit->arm(NetConnector::kConnectLimitMs);
        advanceTrial(*t);
    });
}

void frmSetup::advanceTrial(NetTrial& t) {
    const NetConnector::Progress p = t.connector.advance();
    if (p == NetConnector::Progress::Pending) {
        const int fd = t.connector.fd();
        if (fd != t.watched) {
            t.watched = fd;
            t.readable = loop_->watchReadable(fd, [this, raw = &t] { advanceTrial(*raw); });
            t.writable = loop_->watchWritable(fd, [this, raw = &t] { advanceTrial(*raw); });
        }
        return;
    }
    t.answered = true;
    t.readable.reset();
    t.writable.reset();
    if (t.limit) t.limit->setEnabled(false);
    const Error why = t.connector.error();
    (void)t.connector.take();  // a trial only: the connection is closed again at once
    t.item->setText(t.text + "   " + TrialState(p, why));
    const QString tip = t.item->toolTip();
    if (p != NetConnector::Progress::Connected && !why.description.empty())
        t.item->setToolTip(ToQ(why.description) + "\n" + tip);
}

QRadioButton* frmSetup::baudOption(int baud) const {
    for (std::size_t i = 0; i < SetupLogic::kBauds.size(); ++i) {
        if (SetupLogic::kBauds[i] == baud) return obBaud_[i];
    }
    return nullptr;
}

void frmSetup::beep() {
    ++beeps_;
    QApplication::beep();
}

void frmSetup::portClicked(int i) {
    logic_.selectPort(i);
    sync();
    focusPortBoxIfWanted();
}

void frmSetup::focusPortBoxIfWanted() {
    if (isVisible() && logic_.wantsPortBoxFocus()) txtPortNo_->setFocus(Qt::OtherFocusReason);
}

QColor frmSetup::Readable(const QColor& wanted, const QPalette& palette) {
    const QColor back = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    if (wanted == QColor(Qt::black)) return text;
    if (back.lightness() >= text.lightness()) return wanted;  // a light style: as designed
    // A dark style: the same hue, as light as it was dark, and lighter still until it reads.
    const QColor hsl = wanted.toHsl();
    const int hue = std::max(hsl.hslHue(), 0);
    int l = 255 - hsl.lightness();
    while (l < 255 &&
           Contrast(QColor::fromHsl(hue, hsl.hslSaturation(), l), back) < kReadableContrast)
        l = std::min(255, l + 5);
    return QColor::fromHsl(hue, hsl.hslSaturation(), l).toRgb();
}

void frmSetup::colour(QWidget* w, const QColor& wanted) {
    SetTextColour(w, Readable(wanted, palette()));
}

void frmSetup::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) sync();
}

void frmSetup::chooseListed(const QListWidgetItem* item) {
    int port = item->data(Qt::UserRole).toInt();
    const QString byId = item->data(kByIdItemRole).toString();
    std::optional<std::string> path;
    if (!byId.isEmpty()) {
        path = FromQ(byId);
        // A stable name that no number opens yet gets the first number above the defaults.
        if (port < 1 && map_) {
            port = PortMap::kLastDefaultPort + 1;
            while (map_->overrides().count(port)) ++port;
        }
    }
    if (port < 1) return;
    logic_.chooseDevice(port, path);
    sync();
    focusPortBoxIfWanted();
}

void frmSetup::sync() {
    syncing_ = true;
    for (int i = 1; i <= 5; ++i) {
        QRadioButton* b = obPort_[static_cast<std::size_t>(i - 1)];
        const auto& st = logic_.status(i);
        colour(b, QColor(st.colour.r, st.colour.g, st.colour.b));
        b->setChecked(logic_.selectedPort() == i);
        const std::string dev = logic_.deviceText(i);
        b->setToolTip(ToQ(dev));
    }
    const QString box = ToQ(logic_.portText());
    if (txtPortNo_->text() != box) txtPortNo_->setText(box);
    txtPortNo_->setReadOnly(logic_.portBoxLocked());
    pbCheckPort_->setEnabled(logic_.checkEnabled());
    pbOK_->setEnabled(logic_.okEnabled());
    lblStatus_->setText(ToQ(logic_.statusLabel()));
    lblStatus_->setToolTip(ToQ(logic_.reasonLabel()));
    lblReason_->setText(ToQ(logic_.reasonLabel()));
    lblReason_->setVisible(!logic_.reasonLabel().empty());
    // A wrapped reason needs its rows: layouts do not grow a dialog for them by themselves.
    const int reasonWidth =
        std::max(lblReason_->width(), lblStatus_->parentWidget()->sizeHint().width());
    lblReason_->setMinimumHeight(lblReason_->heightForWidth(reasonWidth));
    // A long by-id name may break after its "/", "_" and "-".
    QString device = ToQ(logic_.deviceText(logic_.selectedPort()));
    lblDevice_->setToolTip(device);
    for (const QChar c : {QChar('/'), QChar('_'), QChar('-')})
        device.replace(c, QString(c) + QChar(0x200B));
    lblDevice_->setText(device);
    lblDevice_->setMinimumHeight(lblDevice_->heightForWidth(reasonWidth));
    lblDevice_->setVisible(map_ != nullptr);
    colour(lblDevice_, kDeviceGrey);
    // 9600 in green, the Organiser's usual rate; 2400 and 1200 in the ordinary text colour, as
    // they are as selectable (grey would make them look disabled).
    for (std::size_t i = 0; i < SetupLogic::kBauds.size(); ++i)
        colour(obBaud_[i], SetupLogic::kBauds[i] == 9600 ? QColor(0, 128, 0) : QColor(0, 0, 0));
    if (QRadioButton* b = baudOption(logic_.baud())) b->setChecked(true);
    cboFileType_->setCurrentIndex(logic_.fileType());
    cbAutoStart_->setChecked(logic_.autoStart());
    syncing_ = false;
}

void frmSetup::fillDevices(const std::string& devRoot) {
    trials_.clear();
    lstDevices_->clear();
    if (!map_) {
        lstDevices_->parentWidget()->hide();
        return;
    }
    for (const SerialDeviceInfo& d : ListSerialDevices(*map_, devRoot)) {
        // by-id names are long: their own part first, then the device they lead to.
        QString text = ToQ(d.path);
        const QString byId = "/dev/serial/by-id/";
        if (text.startsWith(byId)) text = text.mid(byId.size());
        if (!d.target.empty()) text += " \u2192 " + ToQ(d.target);
        if (d.comPort > 0) text = QString("COM%1   ").arg(d.comPort) + text;
        // Each device's state as the user would meet it (never opening a console); a network
        // bridge is tried once the dialog is open.
        const QString plain = text;
        if (!d.exists) {
            text += "   missing";
        } else if (!IsNetAddress(d.path)) {
            // The list names devices by their /dev paths, read from devRoot.
            const std::string local = d.path.rfind("/dev/", 0) == 0 && devRoot != "/dev"
                                          ? devRoot + d.path.substr(4)
                                          : d.path;
            text += QString("   ") + DeviceStateName(ProbeDeviceState(local, consoles_));
        }
        auto* item = new QListWidgetItem(text, lstDevices_);
        item->setData(Qt::UserRole, d.comPort);
        // A stable name is kept as the number's device, so that replugging cannot move it.
        const bool stable = ToQ(d.path).startsWith(byId) && d.exists;
        if (stable) item->setData(kByIdItemRole, ToQ(d.path));
        QString how;
        if (stable) {
            how = d.comPort > 0
                      ? QString("Double-click to choose COM%1 by this name").arg(d.comPort)
                      : QString("Double-click to give this name a port number");
        } else {
            how = d.comPort > 0 ? QString("Double-click to choose COM%1").arg(d.comPort)
                                : QString("No port number opens this device");
        }
        item->setToolTip(ToQ(d.path) + "\n" + how);
        if (d.exists && IsNetAddress(d.path)) startTrial(item, plain, d.path);
    }
    if (lstDevices_->count() == 0) {
        new QListWidgetItem("No USB serial adapters found", lstDevices_);
    }
}

bool frmSetup::eventFilter(QObject* watched, QEvent* e) {
    if (watched == txtPortNo_) {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            const QString t = k->text();
            // Keys that type a character: only digits, backspace and tab get into the box.
            // Return and Escape stay the dialog's (OK and Cancel).
            if (!t.isEmpty()) {
                const char16_t c = t.at(0).unicode();
                const bool dialogKey = c == u'\r' || c == u'\n' || c == 0x1b;
                if (!dialogKey && (c > 127 || !SetupLogic::acceptsKey(static_cast<char>(c)))) {
                    beep();
                    return true;
                }
                // Two digits at most may be typed (a longer number from the settings stays).
                const qsizetype kept =
                    txtPortNo_->text().size() - txtPortNo_->selectedText().size();
                if (c >= u'0' && c <= u'9' &&
                    kept >= static_cast<qsizetype>(SetupLogic::kPortBoxMax)) {
                    beep();
                    return true;
                }
            }
        } else if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton && logic_.selectedPort() != SetupLogic::kOtherPort) {
                logic_.pressPortBox();
                sync();
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

void frmSetup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The width the dialog opens with is kept, whatever port is chosen later.
    if (!e->spontaneous()) setMinimumWidth(width());
    focusPortBoxIfWanted();
}

void frmSetup::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    focusPortBoxIfWanted();
}

}  // namespace kestrel::ui
