#include "app/ui/gui_main.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/demo.h"
#include "app/ui/art.h"
#include "app/ui/window_session.h"

namespace kestrel {

namespace {

bool ConnectsToUnixSocket(const std::string& path, bool abstract) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof addr.sun_path) {
        close(s);
        return false;
    }
    std::memcpy(addr.sun_path + off, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size());
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    close(s);
    return ok;
}

// An X display ":N" on this machine answers on its socket; any other form is trusted.
bool XDisplayReachable(const std::string& display) {
    if (display.empty()) return false;
    if (display[0] != ':') return true;
    std::string number = display.substr(1);
    number = number.substr(0, number.find('.'));
    if (number.empty()) return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    return ConnectsToUnixSocket(path, false) || ConnectsToUnixSocket(path, true);
}

}  // namespace

bool WindowAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return true;
    const char* display = std::getenv("DISPLAY");
    return display && XDisplayReachable(display);
}

int RunWindow(int argc, char** argv, const AppOptions& options) {
    return RunWindow(argc, argv, options, WindowRunHooks{});
}

int RunWindow(int argc, char** argv, const AppOptions& options, const WindowRunHooks& hooks) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Kestrel");
    QApplication::setDesktopFileName("kestrel");
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's close handling ends it
    QApplication::setWindowIcon(ui::AppIcon());
    ui::RegisterFontSubstitutes();

    ui::WindowSession session(options);
    if (hooks.traceLines) session.setTraceEcho(hooks.traceLines);
    // The desktop session ends: close at once, no question, nothing saved.
    QObject::connect(&qapp, &QGuiApplication::commitDataRequest, &qapp,
                     [&session](QSessionManager&) { session.sessionEnd(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &qapp, [&session] {
        if (!session.logic().closed()) session.sessionEnd();
    });

    if (hooks.beforeMain) hooks.beforeMain(session.app());
    if (session.start()) return 1;
    if (hooks.afterShow) hooks.afterShow(session.app());
    return session.run();
}

int RunDemoWindow(int argc, char** argv) {
    const DemoFolder folder = PrepareDemoFolder(stderr);
    if (folder.root.empty()) return 1;
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "kestrel: cannot open a pseudo-terminal for the demo\n");
        return 1;
    }
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::printf("Kestrel demo: a simulated Organiser on %s, files in %s\n", name,
                folder.download.c_str());

    AppOptions options;
    options.device = name;
    options.startServer = true;
    options.searchPorts = false;
    std::thread organiser;
    WindowRunHooks hooks;
    hooks.afterShow = [&](Application&) {
        organiser = std::thread([master] { RunDemoScript(master, stdout); });
    };
    const int status = RunWindow(argc, argv, options, hooks);
    close(slave);  // the script sees a hang-up if the window closed early
    if (organiser.joinable()) organiser.join();
    close(master);
    return status;
}

}  // namespace kestrel
