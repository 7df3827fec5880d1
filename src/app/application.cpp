#include "app/application.h"

#include <chrono>
#include <ctime>

#include "app/default_ini.h"
#include "app/service_programs.h"
#include "app/version.h"
#include "link/frames.h"
#include "serial/port_text.h"

namespace kestrel {

namespace {

constexpr int kLastSearchedPort = 64;
constexpr const char* kDefaultContact = "the Kestrel maintainers";

// Seconds since midnight, local time, for the trace's time stamps.
double SecondsSinceMidnight() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double fraction =
        duration<double>(now.time_since_epoch()).count() - static_cast<double>(t);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

}  // namespace

Application::Application(EventLoop& loop, MainView& view, AppOptions options,
                         const PresenterFactory& makePresenter)
    : loop_(loop), view_(view), options_(std::move(options)) {
    comm_ = std::make_unique<MappedPort>(portMap_, [this] { return loop_.nowMs(); });
    comm_->serial().setSysfsRoot(options_.sysfsRoot);
    trace_ = std::make_unique<DebugTraceModel>(
        [this] { return server_ ? server_->engine().LinkState() : 0; }, SecondsSinceMidnight,
        [this](const std::string& line) {
            if (traceOut_) traceOut_(line);
        });
    lineWatch_ = std::make_unique<LineWatch>([this] { return loop_.nowMs(); });
    watchedPort_ = std::make_unique<LineWatchPort>(*comm_, *lineWatch_);
    watchedTrace_ = std::make_unique<LineWatchTrace>(*trace_, *lineWatch_);
    server_ = std::make_unique<Server>(loop_, *watchedPort_, settings_, *watchedTrace_);
    server_->journal().setPath(DefaultJournalPath());
    MainWindowDeps deps{loop_, view_, *server_, texts_, settings_, {}, {}};
    deps.saveSettings = [this] { SaveAll(); };
    deps.storeDownloadPath = [this](const std::string& path) {
        clsIniFile ini(&view_);
        if (!load_INIfile(ini, &view_).ok()) return;
        ini.setSectionName("Settings");
        if (Status w = ini.PutString("DownloadPath", path); !w) {
            view_.WarningBox("The download folder could not be written to Kestrel.ini:\r\n" +
                             w.error().description);
        }
    };
    presenter_ =
        makePresenter ? makePresenter(std::move(deps)) : std::make_unique<frmMain>(std::move(deps));
}

Application::~Application() = default;

void Application::setTraceOutput(std::function<void(const std::string&)> out) {
    traceOut_ = std::move(out);
    trace_->setVisible(static_cast<bool>(traceOut_));
    if (traceOut_) trace_->clickMode(DebugTraceModel::kEverything);
}

PortResult Application::checkPort(int16_t thePort, int chkMode) {
    return kestrel::checkPort(*watchedPort_, thePort, chkMode, settings_.DontTestModem);
}

std::string Application::ErrorReport(const Error& e, const std::string& contact) {
    const std::string number =
        e.number() < 0 ? std::to_string(e.number()) : " " + std::to_string(e.number());
    return "Error" + number + " in " + e.source + ":\r\n" + e.description +
           "\r\nPlease report this error to " + contact + "!";
}

Status Application::Main() {
    std::string step;
    auto fail = [&](const Error& failed) {
        Error e = failed.retold(failed.description, step);
        view_.Show("Oops, Kestrel Error",
                   ErrorReport(e, contact_.empty() ? kDefaultContact : contact_), MsgIcon::Critical,
                   MsgButtons::Ok);
        view_.unloadDebugWindow();
        return Status(std::move(e));
    };

    step = "load_Form";
    presenter_->Load();

    step = "load_INIfile";
    clsIniFile ini(&view_);
    if (Status e = load_INIfile(ini, &view_); !e) return fail(e.error());

    step = "get_Messages";
    get_Messages(ini, texts_);
    for (std::size_t i = 0; i < texts_.StatLabels.size(); ++i) {
        view_.setStatHeading(static_cast<int>(i) + 1, texts_.StatLabels[i]);
    }
    view_.setWarningCaption(texts_.WarningCaption);

    step = "get_Settings";
    if (Status e = get_Settings(ini, settings_, view_); !e) return fail(e.error());
    ini.setSectionName("Settings");
    contact_ = ini.GetString("ContactAddress", kDefaultContact);
    for (const auto& [port, path] : settings_.Ports)
        (void)portMap_.setOverride(port, path);  // the reader drops unusable entries
    loadServices(ini);
    view_.setVersion(kVersionCaption, "build " + std::to_string(kBuildNumber));

    step = "load_CRCtable";
    load_CRCtable();

    step = "init_Ports";
    server_->setWaitAtStart(options_.wait || settings_.Wait);
    server_->begin(init_Ports(ini), options_.startServer);

    // The window places itself from the saved position before it is shown (get_WindowPos).
    presenter_->setDebugMode(options_.debug);
    return {};
}

void Application::loadServices(clsIniFile& ini) {
    ServicePrograms services;
    services.addFolder(ServicesFolder());
    services.addSection(ini);
    for (const std::string& entry : options_.services) services.addAssignment(entry, "--service");
    settings_.Services = services.programs();
    if (!services.problems().empty()) {
        std::string text = "These services of yours are not used:";
        for (const std::string& problem : services.problems()) text += "\r\n   " + problem;
        view_.WarningBox(text);
    }
    server_->setServicePrograms(settings_.Services, settings_.ServiceTimeout * 1000);
}

bool Application::init_Ports(clsIniFile& ini) {
    bool havePort = true;
    ini.setSectionName("Settings");
    int port = ini.GetInt("Port", -1);
    if (port < 1) {
        port = 1;
        settings_.AutoPort = true;
    }
    int baud = ini.GetInt("Baud", 9600);
    if (options_.baud) baud = *options_.baud;  // for this run only
    if (baud != 9600 && baud != 2400 && baud != 1200) baud = 9600;

    // A device or port from the command line replaces the search for this run.
    if (options_.device) {
        (void)portMap_.setOverride(port, *options_.device);  // port >= 1, path not empty
        settings_.AutoPort = false;
    } else if (options_.port) {
        port = *options_.port;
        settings_.AutoPort = false;
    }
    comm_->setCommPort(static_cast<int16_t>(port));
    (void)comm_->setSettings(std::to_string(baud) + ",N,8,1");  // the port is closed here

    if (settings_.AutoPort && options_.searchPorts) {
        bool found = false;
        for (int p = 1; p <= kLastSearchedPort && !found; ++p) {
            const auto device = portMap_.devicePath(p);
            if (device && IsSystemConsole(*device, options_.consoleList)) continue;  // never probed
            if (checkPort(static_cast<int16_t>(p), 2) == PortResult::Free) {
                comm_->setCommPort(static_cast<int16_t>(p));
                presenter_->ShowClear();
                found = true;
            }
        }
        if (!found) {
            settings_.AutoStart = false;
            presenter_->ShowWarning("No port selected!", kNoFreePortHint);
            havePort = false;
        }
    }
    return havePort;
}

void Application::SaveAll() {
    // A device, port or baud rate given on the command line is for this run only: the port and
    // the baud rate are not kept.
    const bool runOnly = options_.device || options_.port || options_.baud;
    const bool savePort = !runOnly && server_->state() != WindowState::NoPort;
    const Status e =
        SaveSettings(settings_, comm_->CommPort(), comm_->Settings(), savePort, &view_);
    // The program ends right after this: say it now, or the choices are silently lost.
    if (!e) {
        view_.WarningBox("The settings could not be written:\r\n" + e.error().description);
    }
}

}  // namespace kestrel
