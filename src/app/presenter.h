#pragma once
// Whoever presents the server: the window's logic (frmMain) or the headless program's printer.
// Start-up and the close handling need the same few things of either.
#include <functional>
#include <map>
#include <string>

#include "app/main_view.h"
#include "app/settings.h"
#include "app/texts.h"
#include "platform/event_loop.h"
#include "serial/port_text.h"
#include "server/port_name.h"
#include "server/server.h"

namespace kestrel {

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
    // The close handling: the server decides; true when the program closes now. False while
    // its question is open: a Yes then closes the program through closeRequested.
    bool QueryClose(CloseReason reason) {
        if (closed_) return true;
        const CloseStep step = server_.close(reason);
        if (step == CloseStep::Asked) return false;
        finishClose(step == CloseStep::Close);
        closed_ = true;
        return true;
    }
    bool closed() const { return closed_; }

    // ServerPresenter: the server decided to close.
    void closeRequested() override {
        if (closed_) return;
        finishClose(true);
        closed_ = true;
        closeView();
    }

  protected:
    explicit Presenter(Server& server) : server_(server) {}
    // What the presenter does at the end: write the settings back (save) and let its windows go.
    virtual void finishClose(bool save) = 0;
    // Closes the view once the close handling has run.
    virtual void closeView() = 0;

    Server& server_;

    // A start that failed on its port, as a warning: the port and the fixed text of the result,
    // then the reason in Linux terms. ports: the [Ports] entries, which say whether the port's
    // number names its device.
    void showStartFailure(const Texts& texts, const std::map<int, std::string>& ports, Port& port,
                          PortResult result, const Error& error) {
        const WarningLines w = StartFailureLines(
            port, ports, texts.PortTexts[static_cast<std::size_t>(result)], result, error);
        ShowWarning(w.line1, w.line2);
    }

  private:
    bool closed_ = false;
};

}  // namespace kestrel
