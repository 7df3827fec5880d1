#include "app/ui/gui_main.h"

#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ui/art.h"
#include "app/ui/window_session.h"

namespace kestrel {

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
    if (!session.start()) return 1;
    if (hooks.afterShow) hooks.afterShow(session.app());
    return session.run();
}

}  // namespace kestrel
