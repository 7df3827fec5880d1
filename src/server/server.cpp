#include "server/server.h"

#include <ctime>

#include "common/file_ops.h"
#include "organiser/readable_copy.h"
#include "serial/net_address.h"
#include "serial/port_text.h"
#include "server/port_name.h"
#include "services/boot_service.h"
#include "services/exit_service.h"
#include "services/file_service.h"
#include "services/ftran_service.h"
#include "services/plan_service.h"
#include "services/time_service.h"
#include "services/transfer_file.h"

namespace kestrel {

namespace {

constexpr int kComInterval = 20;
constexpr int kShutdownDelay = 500;
// How often queued output is checked while the port takes none (its stall limit is longer).
constexpr int kFlushCheckMs = 100;
// How often a lost device is looked for.
constexpr int kReconnectCheckMs = 1000;

const char* QuestionName(Question q) {
    switch (q) {
        case Question::UserInterrupt:
            return "UserInterrupt";
        case Question::OnExit:
            return "OnExit";
        case Question::OnShutdown:
            return "OnShutdown";
    }
    return "?";
}

}  // namespace

Server::Server(EventLoop& loop, Port& port, const SettingsRecord& settings, TraceSink& trace)
    : loop_(loop),
      port_(port),
      settings_(settings),
      trace_(trace),
      comTimer_(loop.createTimer()),
      plpTimer_(loop.createTimer()),
      flushTimer_(loop.createTimer()),
      reconnectTimer_(loop.createTimer()),
      dispatcher_(*this),
      engine_(*this, dispatcher_, trace),
      launcher_(loop),
      relay_(std::make_unique<ProgramRelay>(loop, launcher_, *this, *this)),
      journal_(
          {}, [] { return std::time(nullptr); }, [this] { return loop_.nowMs(); }) {
    comTimer_->setInterval(kComInterval);
    comTimer_->setHandler([this] {
        onComTimer();
        updatePortWatch();
    });
    plpTimer_->setHandler([this] {
        onPLPtimer();
        updatePortWatch();
    });
    flushTimer_->setHandler([this] {
        engine_.PLP_flush();
        updatePortWatch();
    });
    reconnectTimer_->setHandler([this] {
        checkDeviceBack();
        updatePortWatch();
    });
    journal_.onEntry = [this](const JournalEntry& entry) {
        notify([entry](ServerPresenter& p) { p.transferLogged(entry); });
    };
    journal_.onWarning = [this](const std::string& line1, const std::string& line2) {
        notify([line1, line2](ServerPresenter& p) { p.warning(line1, line2); });
    };
    registerServices();
}

Server::~Server() = default;

void Server::registerServices() {
    transferFile_ = std::make_unique<TransferFile>();
    TransferFile& shared = *transferFile_;
    auto add = [&](const char* name, std::unique_ptr<Service> service) {
        dispatcher_.addService(name, *service);
        services_.push_back(std::move(service));
    };
    // The routing table, in the order names are compared.
    add("FTRAN", std::make_unique<FtranService>(*this, shared));
    add("FILE", std::make_unique<FileService>(*this, shared));
    add("BOOT", std::make_unique<BootService>(*this, shared));
    add("EXIT", std::make_unique<ExitService>(*this, ExitService::Kind::Exit));
    add("SHUTDOWN", std::make_unique<ExitService>(*this, ExitService::Kind::Shutdown));
    add("PLAN", std::make_unique<PlanService>(*this));
    add("PLANM", std::make_unique<PlanMenuService>(*this));
    add("TIME", std::make_unique<TimeService>(*this, TimeService::Kind::Time));
    add("GMT", std::make_unique<TimeService>(*this, TimeService::Kind::Gmt));
    add("TIMEINFO", std::make_unique<TimeService>(*this, TimeService::Kind::TimeInfo));
}

void Server::notify(std::function<void(ServerPresenter&)> call) {
    loop_.post([this, alive = std::weak_ptr<char>(alive_), call = std::move(call)] {
        if (alive.expired() || !presenter_) return;
        call(*presenter_);
    });
}

void Server::setServicePrograms(const std::vector<ServiceProgram>& programs, int replyTimeoutMs) {
    relay_->setReplyTimeout(replyTimeoutMs);
    for (const ServiceProgram& program : programs) {
        auto service = std::make_unique<ProgramService>(*relay_, program);
        dispatcher_.addService(program.name, *service);
        services_.push_back(std::move(service));
    }
}

void Server::endRequest(uint8_t reason) {
    engine_.PLP_disconnect(Bytes(1, static_cast<char>(reason)));
    updatePortWatch();
}

void Server::programLog(const std::string& text) {
    trace_.DebugTrace("SERVICE", text);
    notify([text](ServerPresenter& p) { p.serviceLog(text); });
}

void Server::programWarning(const std::string& line1, const std::string& line2) {
    trace_.DebugTrace("SERVICE,ERROR", line1 + " " + line2);
    notify([line1, line2](ServerPresenter& p) { p.warning(line1, line2); });
}

void Server::begin(bool havePort, bool startNow) {
    if (!havePort) {
        setState(WindowState::NoPort);
    } else if (startNow || settings_.AutoStart) {
        setState(WindowState::WaitLink);
    } else {
        setState(WindowState::Offline);
    }
}

bool Server::startable() const {
    // While a lost device is waited for, Start/Stop ends the wait.
    return (state_ == WindowState::Offline && !waitingForDevice()) || state_ == WindowState::OnExit;
}

void Server::start() {
    if (!Running(state_)) transition(WindowState::WaitLink, true);
}

void Server::stop() {
    if (state_ == WindowState::Offline && waitingForDevice()) {
        reconnectTimer_->setEnabled(false);
        notify([](ServerPresenter& p) { p.waitEnded(); });
        return;
    }
    transition(WindowState::Offline, true);
}

void Server::setupDone() {
    if (settings_.AutoStart) start();
}

CloseStep Server::close(CloseReason reason) {
    if (reason == CloseReason::SystemShutdown) {
        stopEngine();
        return CloseStep::CloseWithoutSaving;
    }
    if (reason == CloseReason::User && state_ > WindowState::WaitLink) {
        ask(Question::UserInterrupt, state_, true);
        return CloseStep::Asked;
    }
    stopEngine();
    return CloseStep::Close;
}

void Server::ask(Question question, WindowState target, bool closing) {
    if (question_) {
        trace_.DebugTrace("EVENT", std::string("question ") + QuestionName(question_->question) +
                                       " replaced by " + QuestionName(question));
    }
    question_ = OpenQuestion{question, state_, target, closing};
    notify([question](ServerPresenter& p) { p.question(question); });
}

std::optional<Question> Server::openQuestion() const {
    if (!question_) return std::nullopt;
    return question_->question;
}

void Server::answer(Question question, bool yes) {
    const std::string what =
        std::string("answer ") + (yes ? "Yes" : "No") + " to " + QuestionName(question);
    if (!question_ || question_->question != question) {
        trace_.DebugTrace("EVENT", what + " dropped: no such question is open");
        return;
    }
    const OpenQuestion open = *question_;
    question_.reset();
    if (state_ != open.askedIn) {
        trace_.DebugTrace("EVENT", what + " dropped: asked in state " +
                                       std::to_string(static_cast<int>(open.askedIn)) +
                                       ", now state " + std::to_string(static_cast<int>(state_)));
        return;
    }
    if (!yes) return;
    switch (question) {
        case Question::OnExit:
            transition(WindowState::OnExit, true);  // Yes overrides OnExitStopServer
            break;
        case Question::OnShutdown:
            transition(WindowState::ShutdownAccepted, true);
            break;
        case Question::UserInterrupt:
            if (open.closing) {
                stopEngine();
                notify([](ServerPresenter& p) { p.closeRequested(); });
            } else {
                transition(open.target, false);
            }
            break;
    }
}

void Server::setState(WindowState newState) {
    if (newState == WindowState::OnExit || newState == WindowState::ShutdownAccepted) {
        organiserRequest(newState);
    } else {
        transition(newState, true);
    }
}

void Server::organiserRequest(WindowState newState) {
    if (newState == state_) return;
    if (settings_.OnExitRestoreWin && !settings_.OnExitHideWin) {
        notify([](ServerPresenter& p) { p.windowReaction(WindowReaction::Restore); });
    } else if (settings_.OnExitHideWin && !settings_.OnExitRestoreWin) {
        notify([](ServerPresenter& p) { p.windowReaction(WindowReaction::Minimize); });
    }
    const bool exit = newState == WindowState::OnExit;
    if (settings_.OnExitAskUser) {
        ask(exit ? Question::OnExit : Question::OnShutdown);
        return;
    }
    if (exit ? !settings_.OnExitStopServer : !settings_.AllowShutdown) return;
    transition(newState, true);
}

PortResult Server::startEngine() {
    const PortResult r = engine_.PLP_start(port_, *plpTimer_);
    if (r == PortResult::Free) {
        reconnectTimer_->setEnabled(false);
        deviceLost_ = false;
        // What a killed Kestrel left half written; a running one keeps its files locked.
        if (!settings_.DownloadPath.empty()) (void)RemoveStalePendingFiles(settings_.DownloadPath);
    }
    return r;
}

void Server::transition(WindowState newState, bool mayAsk) {
    if (newState == state_ && newState != WindowState::LinkError) return;

    if (newState != WindowState::NoPort && newState != WindowState::CommError) {
        if (newState < WindowState::WaitLink) {
            if (Running(state_)) {
                if (mayAsk && state_ >= WindowState::Connect && state_ != WindowState::CommError &&
                    newState != WindowState::OnExit) {
                    ask(Question::UserInterrupt, newState);
                    return;
                }
                engine_.PLP_stop();
            }
        } else if (!Running(state_)) {
            startFailureTold_ = false;
            const PortResult r = startEngine();
            if (r != PortResult::Free) {
                // Shown as Offline, not as the Welcome of a first start.
                const Error e = engine_.startError();
                notify([r, e](ServerPresenter& p) { p.startFailed(r, e); });
                state_ = WindowState::Offline;
                newState = WindowState::Offline;
                // Not there yet (a bridge's address is only known to fail once tried): waited
                // for when asked to.
                deviceLost_ =
                    waitAtStart_ && (r == PortResult::Missing ||
                                     (r == PortResult::Error && IsNetAddress(port_.DevicePath())));
            } else {
                cameBack_ = false;
            }
        }
    }

    if (newState == WindowState::ShutdownAccepted) plpTimer_->arm(kShutdownDelay);
    const WindowState oldState = state_;
    state_ = newState;
    const bool awaitDevice = deviceLost_ && newState == WindowState::Offline && reconnect_ &&
                             !reconnectTimer_->enabled();
    if (awaitDevice) reconnectTimer_->arm(kReconnectCheckMs);
    updatePortWatch();
    notify([oldState, newState](ServerPresenter& p) { p.stateChanged(oldState, newState); });
    if (awaitDevice) {
        notify([path = port_.DevicePath()](ServerPresenter& p) { p.deviceLost(path); });
    }
}

void Server::stopEngine() {
    reconnectTimer_->setEnabled(false);
    if (engine_.running()) engine_.PLP_stop();
    updatePortWatch();
}

void Server::setReconnect(bool on) {
    reconnect_ = on;
    if (!on) reconnectTimer_->setEnabled(false);
}

void Server::checkDeviceBack() {
    if (state_ != WindowState::Offline) {
        reconnectTimer_->setEnabled(false);
        return;
    }
    const std::string path = port_.DevicePath();
    if (path.empty()) return;
    if (!port_.DevicePresent()) {
        // Another adapter where the lost one was: said once for each one that turns up.
        const std::string mismatch = port_.DeviceMismatch();
        if (!mismatch.empty() && mismatch != lastMismatch_) {
            notify([mismatch](ServerPresenter& p) {
                p.warning(mismatch, "Kestrel waits for the lost one to come back");
            });
        }
        lastMismatch_ = mismatch;
        return;
    }
    lastMismatch_.clear();
    // The device is back, but may not take an open yet: the watch goes on quietly until it does.
    if (startEngine() != PortResult::Free) return;
    cameBack_ = true;
    const WindowState oldState = state_;
    state_ = WindowState::WaitLink;
    updatePortWatch();
    notify([oldState](ServerPresenter& p) { p.stateChanged(oldState, WindowState::WaitLink); });
    notify([path](ServerPresenter& p) { p.deviceBack(path); });
}

void Server::onComTimer() {
    if (state_ == WindowState::CommError) {
        // After a port failure: no question, the port is gone.
        transition(WindowState::Offline, false);
    } else if (Running(state_)) {
        const Result<int16_t> count = port_.InBufferCount();
        if (!count) {
            const Error e = count.error();
            if (judgeFailure(e)) {
                tellStartFailure(e);
            } else {
                const std::string problem = portProblem(e);
                notify([problem](ServerPresenter& p) { p.warning(problem, ""); });
            }
            transition(WindowState::Offline, false);
        } else if (*count > 0) {
            receive();
        }
    }
}

void Server::onReadable() {
    // The descriptor says bytes (or a hang-up) wait: the engine's one read finds out which,
    // without a count first.
    if (Running(state_) && state_ != WindowState::CommError) receive();
}

void Server::receive() {
    switch (engine_.PLP_onComTimer()) {
        case OrganiserRequest::Exit:
            organiserRequest(WindowState::OnExit);
            break;
        case OrganiserRequest::Shutdown:
            organiserRequest(WindowState::ShutdownAccepted);
            break;
        case OrganiserRequest::None:
            break;
    }
}

void Server::onPLPtimer() {
    if (state_ == WindowState::ShutdownAccepted) {
        plpTimer_->setEnabled(false);
        stopEngine();
        notify([](ServerPresenter& p) { p.closeRequested(); });
    } else {
        engine_.PLP_onTimeout();
    }
}

void Server::setComTimerEnabled(bool on) {
    comTimerEnabled_ = on;
    updatePortWatch();
}

// A readable (or hung-up) port descriptor runs the ComTimer handler at once, so that a byte from
// the Organiser is answered without waiting for a tick and an idle server does not wake 50 times a
// second. The 20 ms tick itself is kept only where a tick has work without a byte arriving: in
// state 13 (which the next tick turns into 4) and for ports that have no descriptor. Output the
// port could not take at once goes out when its descriptor turns writable.
void Server::relayPortNotice() {
    const std::string notice = port_.TakeNotice();
    if (notice.empty()) return;
    const std::string line = "COM" + std::to_string(port_.CommPort()) + ": " + notice;
    notify([line](ServerPresenter& p) { p.warning(line, ""); });
}

void Server::updatePortWatch() {
    relayPortNotice();
    const bool open = port_.PortOpen();
    const int fd = open ? port_.fd() : -1;
    if (fd != watchedFd_) {
        readWatch_.reset();
        writeWatch_.reset();
        watchedFd_ = fd;
        if (fd >= 0) {
            readWatch_ = loop_.watchReadable(fd, [this] {
                onReadable();
                updatePortWatch();
            });
            writeWatch_ = loop_.watchWritable(fd, [this] {
                engine_.PLP_flush();
                updatePortWatch();
            });
        }
    }
    const bool polling = comTimerEnabled_ && Running(state_);
    if (readWatch_) readWatch_->setEnabled(polling);
    // A lost device ends the run on the next tick even after a failed read, which otherwise
    // leaves polling off until the user presses Stop.
    const bool failedTick = state_ == WindowState::CommError && (comTimerEnabled_ || deviceLost_);
    comTimer_->setEnabled(failedTick || (polling && fd < 0));

    if (!open || !engine_.running() || engine_.portFailed()) {
        portAnnounced_ = false;
    } else if (!portAnnounced_ && Running(state_) && state_ != WindowState::CommError &&
               port_.Connected()) {
        portAnnounced_ = true;
        notify([](ServerPresenter& p) { p.portReady(); });
    }

    const bool output = open && engine_.running() && !engine_.portFailed() && port_.wantsWritable();
    if (writeWatch_) writeWatch_->setEnabled(output);
    if (!output) {
        flushTimer_->setEnabled(false);
    } else if (!flushTimer_->enabled()) {
        flushTimer_->arm(kFlushCheckMs);
    }
}

void Server::linkConnected() {
    setState(WindowState::Connect);
}

void Server::linkDown() {
    // State 14 stays until the next link, so that "Too many send errors!" remains readable (the
    // dispatcher keeps 14 for the same reason).
    if (state_ != WindowState::LinkError) setState(WindowState::WaitLink);
}

void Server::linkFailed(const std::string& text) {
    setState(WindowState::LinkError);
    notify([text](ServerPresenter& p) { p.errorMessage(text); });
}

void Server::linkRestored() {
    if (state_ == WindowState::LinkError) setState(WindowState::WaitLink);
}

bool Server::judgeFailure(const Error& error) {
    const std::string path = port_.DevicePath();
    const bool connecting = IsNetAddress(path) && error.source.rfind("CommOpen", 0) == 0;
    if (connecting && !cameBack_) {
        deviceLost_ = waitAtStart_;
        return true;
    }
    // A bridge that was there before and fails to connect again is still the lost one.
    deviceLost_ = connecting || IsDeviceLost(error, path);
    return false;
}

void Server::tellStartFailure(const Error& error) {
    // Both the write and the read of the first pass meet the same refusal: one warning.
    if (startFailureTold_) return;
    startFailureTold_ = true;
    notify([error](ServerPresenter& p) { p.startFailed(PortResult::Missing, error); });
}

void Server::portFailed(PortFailure kind, const Error& error) {
    std::string line1, line2;
    if (judgeFailure(error)) {
        tellStartFailure(error);
    } else if (kind == PortFailure::Write) {
        line1 = "Send error " + std::to_string(error.number());
        line2 = RunningProblemText(error, port_.DevicePath());
    } else {
        line1 = portProblem(error);  // as a failed count of the tick says it
    }
    if (!line1.empty()) {
        notify([line1, line2](ServerPresenter& p) { p.warning(line1, line2); });
    }
    setState(WindowState::CommError);
}

std::string Server::portProblem(const Error& error) const {
    const std::string device = port_.DevicePath();
    std::string text = RunningProblemText(error, device);
    // A --device path has no number; the text names the device already.
    if (!NumberNamesDevice(port_.CommPort(), device, settings_.Ports)) {
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text;
    }
    return "COM" + std::to_string(port_.CommPort()) + ": " + text;
}

void Server::setCurrentFile(const std::string& path) {
    currentFile_ = path;
    notify([path, s = state_](ServerPresenter& p) { p.currentFileChanged(path, s); });
}

void Server::SendFrame(FrameType type, const Bytes& payload) {
    // A request that fails says why in its DISCON: the journal keeps the reason.
    if (type == kFrameDiscon && payload.size() == 1) {
        journal_.requestFailed(static_cast<uint8_t>(payload[0]));
    }
    engine_.SendFrame(type, payload);
    updatePortWatch();  // also between events (a program's reply): the watches follow the output
}

void Server::fileOpened(const RequestFile& file) {
    endTransfer(false);
    // A listing is no file of the PC: it is not journalled.
    if (file.activity != Activity::SendDir) {
        journal_.fileOpened(dispatcher_.session().CurrentService,
                            file.direction == Direction::Received, file.name, file.path);
    } else {
        journal_.fileEnded();
    }
    writeDueCopy();
    setState(static_cast<WindowState>(file.activity));
    setCurrentFile(file.path);
    TransferStatus t;
    t.direction = file.direction;
    t.name = FileNameOf(file.path);
    t.listing = file.activity == Activity::SendDir;
    t.size = file.size;
    transfer_ = t;
    transferStartMs_ = loop_.nowMs();
}

void Server::bytesMoved(Direction direction, int64_t count) {
    add(direction == Direction::Received ? Counter::BytesReceived : Counter::BytesSent, count);
    journal_.bytesMoved(direction == Direction::Received, count);
    // Only the file's own direction counts for its progress (a sheet's size announcement is no
    // part of a sheet sent).
    if (!transfer_ || direction != transfer_->direction) return;
    transfer_->bytes += count;
    transfer_->elapsedMs = loop_.nowMs() - transferStartMs_;
    notify([t = *transfer_](ServerPresenter& p) { p.transferProgress(t); });
}

void Server::fileRefused(const RequestFile& file, int reason) {
    endTransfer(false);
    journal_.fileRefused(dispatcher_.session().CurrentService,
                         file.direction == Direction::Received, file.name, file.path, reason);
}

void Server::requestBytesMoved(Direction direction, int64_t count) {
    add(direction == Direction::Received ? Counter::BytesReceived : Counter::BytesSent, count);
}

void Server::fileDone(Direction direction) {
    add(direction == Direction::Received ? Counter::FilesReceived : Counter::FilesSent, 1);
    if (direction == Direction::Received && settings_.ReadableCopies) copyDue_ = currentFile_;
    endTransfer(true);
    journal_.fileCompleted();
}

void Server::fileFinished() {
    endTransfer(true);
    journal_.fileCompleted();
}

void Server::fileClosed() {
    endTransfer(false);
    journal_.fileEnded();
    setCurrentFile({});
}

void Server::requestEnded() {
    endTransfer(false);
    journal_.fileEnded();
    writeDueCopy();
    // State 14 stays: the link engine's stop after too many send errors shows its text.
    if (state_ != WindowState::LinkError) setState(WindowState::WaitLink);
}

void Server::endTransfer(bool completed) {
    if (!transfer_) return;
    TransferStatus done = *transfer_;
    transfer_.reset();
    done.elapsedMs = loop_.nowMs() - transferStartMs_;
    done.completed = completed;
    notify([done](ServerPresenter& p) { p.transferDone(done); });
}

void Server::writeDueCopy() {
    if (copyDue_.empty()) return;
    loop_.post([this, alive = std::weak_ptr<char>(alive_), path = std::move(copyDue_)] {
        if (alive.expired()) return;
        const auto written = WriteReadableCopyBeside(path, std::time(nullptr));
        if (!written) {
            const std::string line1 = "No readable copy of " + FileNameOf(path);
            const std::string line2 = written.error().description;
            notify([line1, line2](ServerPresenter& p) { p.warning(line1, line2); });
        }
    });
    copyDue_.clear();
}

void Server::add(Counter which, int64_t n) {
    int64_t& value = counters_[static_cast<std::size_t>(which)];
    value += n;
    notify([which, value](ServerPresenter& p) { p.counterChanged(which, value); });
}

}  // namespace kestrel
