#pragma once
// One run of the window: the widgets around an Application, wired together. RunWindow makes
// one; the tests and the screenshot program make their own to look inside.
#include <memory>

#include "app/application.h"
#include "app/ui/debug_window.h"
#include "app/ui/main_window_widget.h"
#include "app/ui/qt_event_loop.h"
#include "app/ui/setup_dialog.h"
#include "app/ui/setup_logic.h"
#include "app/ui/sh_folder.h"
#include "app/ui/transfers_window.h"

namespace kestrel::ui {

class WindowSession {
  public:
    // A QApplication must exist.
    explicit WindowSession(const AppOptions& options);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Start-up; on success the window is placed and shown. The error report has been shown
    // when it fails.
    Status start();
    // Runs the event loop until the window closes.
    int run() { return loop_.run(); }

    QtEventLoop& loop() { return loop_; }
    MainWindowWidget& widget() { return *widget_; }
    Application& app() { return *app_; }
    frmMain& logic() { return app_->window(); }
    // The debug window, made at its first showing (null before).
    frmDebug* debugWindow() { return debug_.get(); }
    // The window of the session's transfers (hidden until "Transfers..." shows it).
    TransfersWindow& transfersWindow() { return *transfers_; }
    // The session is ending: close without questions and without saving.
    void sessionEnd();
    // Every trace line also goes to echo (--trace), and the trace runs from now on whether the
    // debug window is open or not.
    void setTraceEcho(std::function<void(const std::string&)> echo);

    // How the setup dialog and the folder picker are run; tests replace them (answering at
    // once).
    std::function<void()> runSetupDialog;
    std::function<std::string(const std::string&, const std::string&, const std::string&)>
        runFolderPicker;

    // How the download folder is shown (the desktop's file manager through QDesktopServices when
    // unset); false when it could not be.
    std::function<bool(const std::string& path)> openUrl;
    // "Open download folder": a warning when the desktop cannot show it.
    void openDownloadFolder();
    // "Open pack image..." or an .opk dropped onto the window: the image's dialog, which extracts
    // into the download folder; an empty path asks for the image first. Both windows open
    // without blocking. A file that cannot be read is a warning.
    void openPackImage(const std::string& path);

    // The setup dialog on this session's port, settings and probe (the default of
    // runSetupDialog), opened without waiting: OK writes the chosen values back, Cancel the port
    // number, and then done runs.
    void setupDialog(std::function<void()> done = {});
    // The setup dialog while it is open, or null.
    frmSetup* setupDialogWindow() const { return setup_; }
    // The folder picker of the Folder button while its dialog is open, or null.
    cSHFolder* folderPicker() const { return picker_ && picker_->hWnd() ? picker_.get() : nullptr; }
    // The setup dialog's probe: the main window's checkPort with the reason beside its result;
    // the system's console is reported in use without being opened.
    ProbeResult probe(int16_t port);
    // Where the setup dialog lists the serial devices (tests stand a folder in for /dev).
    std::string devRoot = "/dev";
    void toggleDebug();

  private:
    void place();
    void setupAnswered(const frmSetup& dialog);
    void fitOntoScreens();
    std::string consoleList_;
    // Sends the trace's lines through this session (to the echo and the disk log).
    void routeTrace();

    QtEventLoop loop_;
    std::unique_ptr<MainWindowWidget> widget_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<frmDebug> debug_;
    std::unique_ptr<TransfersWindow> transfers_;
    frmSetup* setup_ = nullptr;
    std::unique_ptr<cSHFolder> picker_;
    std::function<void(const std::string&)> traceEcho_;
    bool traceRouted_ = false;
    bool sessionEnding_ = false;
};

}  // namespace kestrel::ui
