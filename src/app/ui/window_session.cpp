#include "app/ui/window_session.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "app/ui/art.h"
#include "app/ui/pack_image_dialog.h"
#include "app/ui/screen_fit.h"
#include "app/ui/setup_dialog.h"
#include "app/ui/sh_folder.h"
#include "app/window_pos.h"
#include "common/file_ops.h"
#include "diag/debug_trace.h"
#include "diag/line_watch.h"
#include "link/link_host.h"
#include "serial/consoles.h"
#include "serial/port_text.h"

namespace kestrel::ui {

namespace {

// Far above the largest pack (a flash pack of 1 MB).
constexpr std::size_t kMaxPackImage = 4u << 20;

// The main window as the position operations see it: its frame in twips on the primary screen.
class WidgetPosition final : public PositionedWindow {
  public:
    explicit WidgetPosition(QWidget& w) : w_(w), k_(PixelsPerTwip(&w)) {}
    int Left() const override { return twips(w_.frameGeometry().left()); }
    int Top() const override { return twips(w_.frameGeometry().top()); }
    int Width() const override { return twips(w_.frameGeometry().width()); }
    int Height() const override { return twips(w_.frameGeometry().height()); }
    bool isMinimized() const override { return w_.isMinimized(); }
    bool isMaximized() const override { return w_.isMaximized(); }
    void restoreNormal() override { w_.showNormal(); }
    void Move(int left, int top) override { w_.move(qRound(left * k_), qRound(top * k_)); }
    int ScreenWidth() const override { return twips(screen().width()); }
    int ScreenHeight() const override { return twips(screen().height()); }

  private:
    int twips(int px) const { return qRound(px / k_); }
    static QRect screen() {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->geometry() : QRect(0, 0, 1024, 768);
    }
    QWidget& w_;
    double k_;
};

// The silent-line warning, where the Application offers its line watch.
template <class App>
void ConnectLineWatch(App& app, MainWindowWidget& w) {
    if constexpr (requires { app.lineWatch().setListener(std::function<void(bool)>{}); }) {
        app.lineWatch().setListener(
            [&w](bool on) { w.setLineWarning(on, kLineWatchLine1, kLineWatchLine2); });
    }
}

}  // namespace

WindowSession::WindowSession(const AppOptions& options)
    : consoleList_(options.consoleList),
      widget_(std::make_unique<MainWindowWidget>()),
      app_(std::make_unique<Application>(loop_, *widget_, options)),
      transfers_(std::make_unique<TransfersWindow>()) {
    MainWindowHandlers& h = widget_->handlers();
    h.startStop = [this] { logic().pbStartStop_Click(); };
    h.setup = [this] { logic().pbSetup_Click(); };
    h.folder = [this] { logic().pbFolder_Click(); };
    h.openFolder = [this] { openDownloadFolder(); };
    h.openPackImage = [this](const std::string& path) { openPackImage(path); };
    h.showTransfers = [this] {
        transfers_->show();
        transfers_->raise();
        transfers_->activateWindow();
    };
    h.transferLogged = [this](const JournalEntry& entry) { transfers_->addEntry(entry); };
    h.hide = [this] { logic().pbHide_Click(); };
    h.shutDown = [this] { logic().pbShutDown_Click(); };
    h.debugLabel = [this] { logic().lblDebug_Click(); };
    h.resized = [this] { logic().onResize(); };
    h.queryClose = [this] { return logic().QueryClose(CloseReason::User); };
    h.closed = [this] {
        // After the close handling has written the settings: the position, unless the session
        // is ending (then nothing is saved).
        if (!sessionEnding_) {
            WidgetPosition pos(*widget_);
            // The program ends right after this: say it now, as for the settings.
            if (Status e = SaveWindowPos(pos); !e) {
                widget_->WarningBox("The window position could not be saved:\r\n" +
                                    e.error().description);
            }
        }
        if (debug_) debug_->setShown(false);
        transfers_->hide();
        // A warning of the close is read before the program ends; a session that is ending
        // waits for nobody.
        if (sessionEnding_) {
            loop_.quit(0);
        } else {
            widget_->afterNotices([this] { loop_.quit(0); });
        }
    };
    h.showSetupDialog = [this](std::function<void()> done) {
        if (runSetupDialog) {
            runSetupDialog();
            if (done) done();
        } else {
            setupDialog(std::move(done));
        }
    };
    h.pickFolder = [this](const std::string& caption, const std::string& prompt,
                          const std::string& initial,
                          std::function<void(const std::string&)> chosen) {
        // The new folder becomes the folder button's tool tip once the logic has taken it.
        auto then = [this, chosen = std::move(chosen)](const std::string& folder) {
            if (chosen) chosen(folder);
            widget_->setFolderPath(app_->settings().DownloadPath);
        };
        if (runFolderPicker) {
            then(runFolderPicker(caption, prompt, initial));
            return;
        }
        if (picker_ && picker_->hWnd()) return;  // one picker at a time (it is window-modal)
        picker_ = std::make_unique<cSHFolder>();
        picker_->setNewDialog(true);
        picker_->setDefaultPath(initial);
        picker_->setCaption(caption);
        picker_->BrowseForFolder(widget_.get(), prompt, cSHFolder::kDesktop, std::move(then));
    };
    h.toggleDebugWindow = [this] { toggleDebug(); };
    h.unloadDebugWindow = [this] {
        if (debug_) debug_->setShown(false);
        debug_.reset();
    };
    ConnectLineWatch(*app_, *widget_);
}

WindowSession::~WindowSession() {
    // Dialogs still open close unanswered: their answers would reach a logic that is gone.
    if (setup_) {
        setup_->disconnect(widget_.get());
        delete setup_;
    }
    picker_.reset();
    // The logic goes first: it still talks to the widgets while it stops.
    app_.reset();
    debug_.reset();
    transfers_.reset();
    widget_.reset();
}

Status WindowSession::start() {
    if (Status e = app_->Main(); !e) {
        // The report is read before the program ends. The failing steps come before the server
        // begins, so nothing of it runs here: the loop only carries the report's box.
        if (widget_->openNotices() > 0) {
            widget_->afterNotices([this] { loop_.quit(1); });
            (void)loop_.run();
        }
        return e;
    }
    widget_->setFolderPath(app_->settings().DownloadPath);
    place();
    widget_->show();
    fitOntoScreens();  // again, now that the window's frame is known
    return {};
}

void WindowSession::place() {
    WidgetPosition pos(*widget_);
    get_WindowPos(pos);
    fitOntoScreens();
}

void WindowSession::fitOntoScreens() {
    // A position saved on a screen that is gone comes back onto one that is there.
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.push_back(s->availableGeometry());
    widget_->move(FitOntoScreens(widget_->frameGeometry(), screens));
}

void WindowSession::openDownloadFolder() {
    const std::string& path = app_->settings().DownloadPath;
    const bool opened =
        openUrl ? openUrl(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(path)));
    if (!opened) {
        widget_->WarningBox("The download folder could not be opened:\r\n   " + path);
    }
}

void WindowSession::openPackImage(const std::string& path) {
    if (path.empty()) {
        auto* ask =
            new QFileDialog(widget_.get(), "Open pack image", ToQ(app_->settings().DownloadPath),
                            "Pack images (*.opk *.OPK);;All files (*)");
        ask->setAttribute(Qt::WA_DeleteOnClose);
        ask->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(ask, &QFileDialog::fileSelected, widget_.get(), [this](const QString& f) {
            if (!f.isEmpty()) openPackImage(f.toLocal8Bit().toStdString());
        });
        ask->open();
        return;
    }
    auto bytes = ReadBoundedFile(path, kMaxPackImage);
    if (!bytes) {
        widget_->WarningBox("The pack image could not be read:\r\n   " + bytes.error().description);
        return;
    }
    const SettingsRecord& s = app_->settings();
    auto* dialog = new PackImageDialog(path, ReadPackImage(*bytes), s.DownloadPath, s.DataFileType,
                                       widget_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void WindowSession::sessionEnd() {
    if (sessionEnding_ || logic().closed()) return;
    sessionEnding_ = true;
    if (logic().QueryClose(CloseReason::SystemShutdown)) widget_->closeWindow();
}

void WindowSession::setupDialog(std::function<void()> done) {
    if (setup_) return;  // already open (it is window-modal)
    const Port& port = app_->port();
    const SettingsRecord& settings = app_->settings();
    SetupValues values;
    values.commPort = port.CommPort();
    values.settings = port.Settings();
    values.autoStart = settings.AutoStart;
    values.autoPort = settings.AutoPort;
    values.dataFileType = settings.DataFileType;
    setup_ = new frmSetup([this](int16_t p) { return probe(p); }, &app_->portMap(), values,
                          widget_.get(), devRoot, &loop_);
    QObject::connect(setup_, &QDialog::finished, widget_.get(), [this, done = std::move(done)] {
        frmSetup* dialog = setup_;
        setup_ = nullptr;
        setupAnswered(*dialog);
        dialog->deleteLater();
        if (done) done();
    });
    setup_->open();
}

void WindowSession::setupAnswered(const frmSetup& dialog) {
    Port& port = app_->port();
    SettingsRecord& settings = app_->settings();
    if (const auto& v = dialog.accepted()) {
        if (v->portPath && app_->portMap().setOverride(v->commPort, *v->portPath)) {
            // Chosen by its stable name: the number keeps that device from now on.
            settings.Ports[v->commPort] = *v->portPath;
            if (Status e = SavePortEntry(v->commPort, *v->portPath); !e) {
                widget_->WarningBox("The port entry could not be written to Kestrel.ini:\r\n" +
                                    e.error().description);
            }
        }
        port.setCommPort(v->commPort);
        (void)port.setSettings(v->settings);  // the server is stopped: the port is closed
        settings.AutoStart = v->autoStart;
        settings.AutoPort = v->autoPort;
        settings.DataFileType = v->dataFileType;
    } else {
        port.setCommPort(dialog.cancelPort());
    }
}

void WindowSession::routeTrace() {
    if (traceRouted_) return;
    traceRouted_ = true;
    // Giving the trace an output also shows it and selects "Everything" (as --trace wants it
    // headless); here the debug window decides both unless an echo asks for the whole trace.
    DebugTraceModel& model = app_->trace();
    const auto mode = model.mode();
    const bool visible = model.visible();
    app_->setTraceOutput([this](const std::string& line) {
        if (traceEcho_) traceEcho_(line);
        if (debug_) debug_->logLine(line);
    });
    if (!traceEcho_) {
        model.clickMode(mode);
        model.setVisible(visible);
    }
}

void WindowSession::setTraceEcho(std::function<void(const std::string&)> echo) {
    traceEcho_ = std::move(echo);
    traceRouted_ = false;
    routeTrace();
    if (debug_) debug_->setTraceWhileHidden(static_cast<bool>(traceEcho_));
}

ProbeResult WindowSession::probe(int16_t p) {
    const auto device = app_->portMap().devicePath(p);
    if (!device) {
        return {static_cast<int16_t>(PortResult::Missing), PortReason(PortResult::Missing, {}, {})};
    }
    // The console is never opened: the kernel and a login may be listening there.
    if (IsSystemConsole(*device, consoleList_)) {
        return {static_cast<int16_t>(PortResult::InUse), ConsoleReason(*device)};
    }
    const PortResult r = app_->checkPort(p, 2);
    return {static_cast<int16_t>(r), PortReason(r, app_->port().error(), *device)};
}

void WindowSession::toggleDebug() {
    if (!debug_) {
        debug_ = std::make_unique<frmDebug>(app_->trace());
        debug_->setTraceWhileHidden(static_cast<bool>(traceEcho_));
        routeTrace();
    }
    debug_->setShown(!debug_->isVisible());
}

}  // namespace kestrel::ui
