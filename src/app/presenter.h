#pragma once
// Whoever presents the server: the window's logic (frmMain) or the headless program's printer.
// Start-up and the close handling need the same few things of either.
#include <functional>
#include <string>

#include "app/main_view.h"
#include "app/server.h"
#include "app/settings.h"
#include "app/texts.h"
#include "platform/event_loop.h"
#include "serial/port_text.h"

namespace kestrel {

// Why the program is asked to close.
enum class CloseReason {
    User,            // Shut Down button, close box, accepted SHUTDOWN
    SystemShutdown,  // session end or a task manager: no question, nothing saved
    Signal,          // SIGINT/SIGTERM in headless mode: no question, settings saved
};

// What a presenter is made with.
struct PresenterDeps {
    EventLoop& loop;
    MainView& view;
    Server& server;
    Texts& texts;
    SettingsRecord& settings;
    // Writes the settings back (close handling).
    std::function<void()> saveSettings;
    // Stores a newly picked download folder in the INI file at once.
    std::function<void(const std::string& path)> storeDownloadPath;
};

class Presenter : public ServerPresenter {
  public:
    // The window's load event.
    virtual void Load() = 0;
    virtual void ShowClear() = 0;
    virtual void ShowWarning(const std::string& line1, const std::string& line2) = 0;
    virtual void setDebugMode(bool on) = 0;
    // The close handling; false when the user cancelled the close.
    virtual bool QueryClose(CloseReason reason) = 0;

  protected:
    // A start that failed on its port, as a warning: the port and the fixed text of the result,
    // then the reason in Linux terms.
    void showStartFailure(const Texts& texts, Port& port, PortResult result, const Error& error) {
        ShowWarning("Port COM" + std::to_string(port.CommPort()) + " " +
                        texts.PortTexts[static_cast<std::size_t>(result)],
                    PortReason(result, error, port.DevicePath()));
    }
};

}  // namespace kestrel
