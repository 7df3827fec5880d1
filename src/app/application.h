#pragma once
// The whole program put together: settings, texts, the port and its device map, the trace, the
// server (link engine, dispatcher and services) and the main window's logic that presents it. The
// headless program and the window both build one on their own event loop and view, then run
// Main().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/main_window.h"
#include "app/port_probe.h"
#include "app/settings.h"
#include "app/texts.h"
#include "config/ini_file.h"
#include "diag/debug_trace.h"
#include "diag/line_watch.h"
#include "platform/event_loop.h"
#include "serial/consoles.h"
#include "serial/mapped_port.h"
#include "serial/port_map.h"
#include "serial/usb_adapter.h"
#include "server/server.h"

namespace kestrel {

struct AppOptions {
    bool debug = false;                 // "-debug": the debug label is shown
    bool startServer = false;           // start the server at once, whatever AutoStart says
    std::optional<std::string> device;  // a device path for this run only
    std::optional<int> port;            // COMn for this run only
    std::optional<int> baud;            // the baud rate for this run only
    bool searchPorts = true;            // false: never probe ports automatically
    bool wait = false;  // a device or bridge not there at start is waited for (--wait)
    std::vector<std::string> services;        // NAME=PROGRAM services for this run only
    std::string consoleList = kProcConsoles;  // the consoles the port search keeps away from
    std::string sysfsRoot = SysfsRootFromEnvironment();  // where USB adapters are looked up
};

// Makes the presenter of the server; the default makes the window's logic (frmMain).
using PresenterFactory = std::function<std::unique_ptr<Presenter>(PresenterDeps deps)>;

class Application {
  public:
    Application(EventLoop& loop, MainView& view, AppOptions options,
                const PresenterFactory& makePresenter = {});
    ~Application();

    // The start-up sequence: returns no error when the window may be shown. On an error the
    // report has been shown through the view and the caller ends the program.
    Status Main();

    Presenter& presenter() { return *presenter_; }
    // The window's logic: only when the default presenter was made.
    frmMain& window() { return static_cast<frmMain&>(*presenter_); }
    Server& server() { return *server_; }
    // The port probe on the program's port (the start-up search and the setup dialog).
    PortResult checkPort(int16_t thePort, int chkMode);
    DebugTraceModel& trace() { return *trace_; }
    PortMap& portMap() { return portMap_; }
    MappedPort& port() { return *comm_; }
    SettingsRecord& settings() { return settings_; }
    const Texts& texts() const { return texts_; }
    // Watches for bytes that never make a frame (wrong PROTOCOL or baud rate on the Organiser).
    LineWatch& lineWatch() { return *lineWatch_; }
    // Where the trace lines go while the trace is visible (the debug window or --trace).
    void setTraceOutput(std::function<void(const std::string&)> out);
    // The start-up error report text (also shown through the view).
    // The error's source is the failed start-up step.
    static std::string ErrorReport(const Error& e, const std::string& contact);

  private:
    // Configures the port from the settings (and searches one where asked); false when none
    // was found.
    bool init_Ports(clsIniFile& ini);
    // The user's own services: collected, told where they cannot be used, given to the server.
    void loadServices(clsIniFile& ini);
    void SaveAll();

    EventLoop& loop_;
    MainView& view_;
    AppOptions options_;
    PortMap portMap_;
    std::unique_ptr<MappedPort> comm_;  // a serial device or a network bridge, by the map
    Texts texts_;
    SettingsRecord settings_;
    std::unique_ptr<DebugTraceModel> trace_;
    std::unique_ptr<LineWatch> lineWatch_;
    std::unique_ptr<LineWatchPort> watchedPort_;    // the port as the window and engine use it
    std::unique_ptr<LineWatchTrace> watchedTrace_;  // the trace as the window and engine use it
    std::unique_ptr<Server> server_;
    std::unique_ptr<Presenter> presenter_;
    std::string contact_;
    std::function<void(const std::string&)> traceOut_;
};

}  // namespace kestrel
