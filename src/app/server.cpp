#include "app/server.h"

#include "app/display.h"
#include "common/file_ops.h"
#include "serial/port_text.h"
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
      engine_(*this, dispatcher_, trace) {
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

void Server::setState(int newState) {
    applyState(newState, true);
}

void Server::applyState(int newState, bool ask) {
    if (newState == kStateNoChange) return;
    if (newState == state_ && newState != kStateLinkError) return;

    if (newState == kStateShutdownAccepted || newState == kStateOnExit) {
        if (presenter_) presenter_->organiserRequest(newState);
        if (settings_.OnExitAskUser) {
            const Question q = newState == kStateOnExit ? Question::OnExit : Question::OnShutdown;
            if (presenter_ && !presenter_->ask(q)) return;
        } else if (newState == kStateOnExit ? !settings_.OnExitStopServer
                                            : !settings_.AllowShutdown) {
            return;
        }
    }

    if (newState != kStateNoPort && newState != kStateCommError) {
        if (newState < kStateWaitLink) {
            if (state_ > kStateOffline) {
                if (ask && state_ >= kStateConnect && state_ != kStateCommError &&
                    newState != kStateOnExit) {
                    if (presenter_ && !presenter_->ask(Question::UserInterrupt)) return;
                }
                engine_.PLP_stop();
            }
        } else if (state_ <= kStateOffline) {
            const PortResult r = engine_.PLP_start(port_, *plpTimer_);
            if (r != PortResult::Free) {
                if (quietStart_) return;  // the device is not back yet: the watch goes on
                // Shown as Offline, not as the Welcome of a first start.
                if (presenter_) presenter_->startFailed(r, engine_.startError());
                state_ = kStateOffline;
                newState = kStateOffline;
            } else {
                reconnectTimer_->setEnabled(false);
                deviceLost_ = false;
                // What a killed Kestrel left half written; a running one keeps its files locked.
                if (!settings_.DownloadPath.empty()) {
                    (void)RemoveStalePendingFiles(settings_.DownloadPath);
                }
            }
        }
    }

    if (newState == kStateShutdownAccepted) plpTimer_->arm(kShutdownDelay);
    const int oldState = state_;
    state_ = newState;
    const bool awaitDevice =
        deviceLost_ && newState == kStateOffline && reconnect_ && !reconnectTimer_->enabled();
    if (awaitDevice) reconnectTimer_->arm(kReconnectCheckMs);
    updatePortWatch();
    if (presenter_) presenter_->stateChanged(oldState, newState);
    if (awaitDevice && presenter_) presenter_->deviceLost(port_.DevicePath());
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
    if (state_ != kStateOffline) {
        reconnectTimer_->setEnabled(false);
        return;
    }
    const std::string path = port_.DevicePath();
    if (path.empty()) return;
    if (!port_.DevicePresent()) {
        // Another adapter where the lost one was: said once for each one that turns up.
        const std::string mismatch = port_.DeviceMismatch();
        if (!mismatch.empty() && mismatch != lastMismatch_ && presenter_) {
            presenter_->warning(mismatch, "Kestrel waits for the lost one to come back");
        }
        lastMismatch_ = mismatch;
        return;
    }
    lastMismatch_.clear();
    quietStart_ = true;
    applyState(kStateWaitLink, false);
    quietStart_ = false;
    if (state_ > kStateOffline && presenter_) presenter_->deviceBack(path);
}

void Server::onComTimer() {
    if (state_ == kStateCommError) {
        // After a port failure: no question, the port is gone.
        applyState(kStateOffline, false);
    } else if (state_ > kStateOffline) {
        const int16_t n = port_.InBufferCount();
        if (n < 0) {
            const Error e = port_.error();
            if (presenter_) presenter_->warning(portProblem(e), "");
            deviceLost_ = IsDeviceLost(e);
            applyState(kStateOffline, false);
        } else if (n > 0) {
            setState(static_cast<int>(engine_.PLP_onComTimer()));
        }
    }
}

void Server::onPLPtimer() {
    if (state_ == kStateShutdownAccepted) {
        plpTimer_->setEnabled(false);
        if (presenter_) presenter_->closeRequested();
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
void Server::updatePortWatch() {
    const bool open = port_.PortOpen();
    const int fd = open ? port_.fd() : -1;
    if (fd != watchedFd_) {
        readWatch_.reset();
        writeWatch_.reset();
        watchedFd_ = fd;
        if (fd >= 0) {
            readWatch_ = loop_.watchReadable(fd, [this] {
                onComTimer();
                updatePortWatch();
            });
            writeWatch_ = loop_.watchWritable(fd, [this] {
                engine_.PLP_flush();
                updatePortWatch();
            });
        }
    }
    const bool polling = comTimerEnabled_ && state_ > kStateOffline;
    if (readWatch_) readWatch_->setEnabled(polling);
    // A lost device ends the run on the next tick even after a failed read, which otherwise
    // leaves polling off until the user presses Stop.
    const bool failedTick = state_ == kStateCommError && (comTimerEnabled_ || deviceLost_);
    comTimer_->setEnabled(failedTick || (polling && fd < 0));

    const bool output = open && engine_.running() && !engine_.portFailed() && port_.wantsWritable();
    if (writeWatch_) writeWatch_->setEnabled(output);
    if (!output) {
        flushTimer_->setEnabled(false);
    } else if (!flushTimer_->enabled()) {
        flushTimer_->arm(kFlushCheckMs);
    }
}

void Server::linkConnected() {
    setState(kStateConnect);
}

void Server::linkDown() {
    // State 14 stays until the next link, so that "Too many send errors!" remains readable (the
    // dispatcher keeps 14 for the same reason).
    if (state_ != kStateLinkError) setState(kStateWaitLink);
}

void Server::linkFailed(const std::string& text) {
    setState(kStateLinkError);
    if (presenter_) presenter_->errorMessage(text);
}

void Server::linkRestored() {
    if (state_ == kStateLinkError) setState(kStateWaitLink);
}

void Server::portFailed(PortFailure kind, const Error& error) {
    deviceLost_ = IsDeviceLost(error);
    if (presenter_) {
        if (kind == PortFailure::Write) {
            presenter_->warning("Send error " + std::to_string(error.number),
                                RunningProblemText(error, port_.DevicePath()));
        } else if (deviceLost_) {
            presenter_->warning(portProblem(error), "");
        }
    }
    setState(kStateCommError);
}

std::string Server::portProblem(const Error& error) const {
    return "COM" + std::to_string(port_.CommPort()) + ": " +
           RunningProblemText(error, port_.DevicePath());
}

void Server::setCurrentFile(const std::string& path) {
    currentFile_ = path;
    if (presenter_) presenter_->currentFileChanged(path);
}

void Server::fileOpened(const RequestFile& file) {
    endTransfer(false);
    setState(static_cast<int>(file.activity));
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
    SetStats(direction == Direction::Received ? 1 : 2, count);
    // Only the file's own direction counts for its progress (a sheet's size announcement is no
    // part of a sheet sent).
    if (!transfer_ || direction != transfer_->direction) return;
    transfer_->bytes += count;
    transfer_->elapsedMs = loop_.nowMs() - transferStartMs_;
    if (presenter_) presenter_->transferProgress(*transfer_);
}

void Server::requestBytesMoved(Direction direction, int64_t count) {
    SetStats(direction == Direction::Received ? 1 : 2, count);
}

void Server::fileDone(Direction direction) {
    SetStats(direction == Direction::Received ? 3 : 4, 1);
    endTransfer(true);
}

void Server::fileClosed() {
    endTransfer(false);
    setCurrentFile({});
}

void Server::requestEnded() {
    endTransfer(false);
    // State 14 stays: the link engine's stop after too many send errors shows its text.
    if (state_ != kStateLinkError) setState(kStateWaitLink);
}

void Server::endTransfer(bool completed) {
    if (!transfer_) return;
    TransferStatus done = *transfer_;
    transfer_.reset();
    done.elapsedMs = loop_.nowMs() - transferStartMs_;
    done.completed = completed;
    if (presenter_) presenter_->transferDone(done);
}

void Server::SetStats(int mode, int64_t count) {
    static constexpr Counter kWhich[5] = {Counter::FilesReceived, Counter::BytesReceived,
                                          Counter::BytesSent, Counter::FilesReceived,
                                          Counter::FilesSent};
    if (mode == 0) {
        for (std::size_t i = 0; i < counters_.size(); ++i) {
            counters_[i] = 0;
            if (presenter_) presenter_->counterChanged(static_cast<Counter>(i), 0);
        }
        return;
    }
    if (mode < 1 || mode > 4) return;
    const Counter which = kWhich[mode];
    int64_t& value = counters_[static_cast<std::size_t>(which)];
    value += count;
    if (presenter_) presenter_->counterChanged(which, value);
}

}  // namespace kestrel
