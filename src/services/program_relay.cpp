#include "services/program_relay.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "common/reason_codes.h"
#include "services/program_framing.h"

namespace kestrel {

namespace {

// What the program inherits of Kestrel's environment; everything else it gets is set here.
constexpr const char* kInherited[] = {"PATH", "HOME", "LANG"};

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// A line of standard error as the log shows it: control bytes as \xHH, so that a program cannot
// move the cursor of the terminal that shows Kestrel's output.
std::string Printable(std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7f) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

ProgramRelay::ProgramRelay(EventLoop& loop, ChildLauncher& launcher, ServiceHost& host,
                           ProgramHost& programHost)
    : launcher_(launcher),
      host_(host),
      programHost_(programHost),
      replyTimer_(loop.createTimer()),
      termTimer_(loop.createTimer()),
      killTimer_(loop.createTimer()) {
    replyTimer_->setHandler([this] { onReplyTimeout(); });
    termTimer_->setHandler([this] {
        termTimer_->setEnabled(false);
        if (!child_) return;
        log("Service " + childName_ + ": still running 2 s after the end of its input: SIGTERM");
        child_->signal(SIGTERM);
    });
    killTimer_->setHandler([this] {
        killTimer_->setEnabled(false);
        if (!child_) return;
        log("Service " + childName_ + ": still running 5 s after the end of its input: SIGKILL");
        child_->signal(SIGKILL);
    });
}

// A program still running is killed with its Child.
ProgramRelay::~ProgramRelay() = default;

std::vector<std::string> ProgramRelay::Environment(const ServiceProgram& program) const {
    std::vector<std::string> env{"KESTREL_SERVICE=" + program.name,
                                 "KESTREL_DOWNLOAD_DIR=" + host_.DownloadPath()};
    for (const char* name : kInherited) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

void ProgramRelay::Handle(const ServiceProgram& program, int& event, const Bytes& data) {
    int* const outer = event_;
    event_ = &event;
    switch (event) {
        case kEventStart:
            conv_ = Conversation{};  // not emplace(): clang refuses it for a nested struct
            conv_->program = &program;
            if (child_) {
                log("Service " + program.name + " waits for the program of " + childName_ +
                    " to end");
            } else if (launch()) {
                send(kFrameData, {});
            }
            break;
        case kEventData:
            if (!conv_) break;
            host_.bytesMoved(Direction::Received, static_cast<int64_t>(data.size()));
            if (!conv_->started) {
                log("Service " + program.name + ": a payload before the program started: dropped");
            } else if (!child_) {
                endConversation(conv_->endReason.value_or(kReasonNotAllowed));
            } else if (!child_->writeInput(EncodePayload(data))) {
                log("Service " + program.name + ": the program takes no more input");
                endConversation(kReasonNotAllowed);
            } else {
                replyTimer_->arm(replyTimeoutMs_);
            }
            break;
        case kEventAcked:
            if (!conv_) break;
            conv_->awaitingAck = false;
            sendNext();
            break;
        case kEventAbort:
            if (conv_) {
                conv_.reset();
                replyTimer_->setEnabled(false);
                stopProgram();
            }
            break;
        default:
            break;
    }
    event_ = outer;
}

bool ProgramRelay::launch() {
    const ServiceProgram& program = *conv_->program;
    const ChildSpec spec{program.argv, Environment(program), host_.DownloadPath()};
    auto started = launcher_.start(spec, *this);
    if (!started) {
        const Error& e = started.error();
        programHost_.programWarning("Service " + program.name + " could not be started:",
                                    e.description);
        endConversation(FileErrorToCode(e));
        return false;
    }
    child_ = std::move(*started);
    childName_ = program.name;
    childStopping_ = false;
    outputRefused_ = false;
    outLine_.clear();
    errLine_.clear();
    errCut_ = false;
    errLines_ = 0;
    conv_->started = true;
    log("Service " + program.name + " started: " + Joined(program.argv) + " (process " +
        std::to_string(child_->pid()) + ")");
    return true;
}

void ProgramRelay::send(FrameType type, const Bytes& payload) {
    if (type == kFrameData) {
        conv_->awaitingAck = true;
        host_.bytesMoved(Direction::Sent, static_cast<int64_t>(payload.size()));
    }
    host_.SendFrame(type, payload);
}

void ProgramRelay::sendNext() {
    if (!conv_ || conv_->awaitingAck) return;
    if (!conv_->replies.empty()) {
        const Bytes next = std::move(conv_->replies.front());
        conv_->replies.pop_front();
        if (child_ && conv_->replies.size() < kPauseReplies) child_->pauseOutput(false);
        send(kFrameData, next);
        return;
    }
    if (conv_->endReason) endConversation(*conv_->endReason);
}

void ProgramRelay::reply(const std::string& line) {
    if (!conv_ || !conv_->started) return;
    const std::string& name = conv_->program->name;
    Result<Bytes> decoded = DecodeReply(line);
    if (!decoded) {
        log("Service " + name + ": " + decoded.error().description + ": refused");
        outputRefused_ = true;
        return endConversation(kReasonNotAllowed);
    }
    if (decoded->size() > kMaxReplyBytes) {
        log("Service " + name + ": a reply of " + std::to_string(decoded->size()) +
            " bytes is longer than a frame holds (" + std::to_string(kMaxReplyBytes) +
            "): refused, not cut");
        outputRefused_ = true;
        return endConversation(kReasonRecordTooLong);
    }
    if (conv_->replies.size() >= kMaxReplies) {
        log("Service " + name + ": more than " + std::to_string(kMaxReplies) +
            " replies wait for the Organiser: refused");
        outputRefused_ = true;
        return endConversation(kReasonNotAllowed);
    }
    replyTimer_->setEnabled(false);
    conv_->replies.push_back(std::move(*decoded));
    if (!conv_->awaitingAck) {
        sendNext();
    } else if (child_ && conv_->replies.size() >= kPauseReplies) {
        child_->pauseOutput(true);  // the pipe holds the rest until the Organiser takes these
    }
}

void ProgramRelay::childOutput(std::string_view bytes) {
    std::size_t start = 0;
    for (;;) {
        if (childStopping_ || outputRefused_) {
            outLine_.clear();
            return;
        }
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) break;
        outLine_.append(bytes.substr(start, nl - start));
        const std::string line = std::move(outLine_);
        outLine_.clear();
        reply(line);
        start = nl + 1;
    }
    outLine_.append(bytes.substr(start));
    // Refused as soon as no line end can make it short enough.
    const bool escaped = !outLine_.empty() && outLine_.front() == '\\';
    if (outLine_.size() > (escaped ? kMaxReplyLine : kMaxReplyBytes) && conv_ && conv_->started) {
        log("Service " + conv_->program->name + ": a reply longer than " +
            std::to_string(kMaxReplyBytes) + " bytes (a frame's most): refused, not cut");
        outputRefused_ = true;
        outLine_.clear();
        endConversation(kReasonRecordTooLong);
    } else if (outLine_.size() > kMaxReplyLine) {
        outLine_.clear();  // nobody to reply to: dropped, but never more than a line is kept
    }
}

void ProgramRelay::childErrorOutput(std::string_view bytes) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = bytes.find('\n', start);
        const std::string_view part =
            bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!errCut_) {
            const std::size_t room = kMaxLogLine - errLine_.size();
            errLine_.append(part.substr(0, room));
            if (part.size() > room) errCut_ = true;
        }
        if (nl == std::string_view::npos) break;
        logErrorLine(errLine_);
        errLine_.clear();
        errCut_ = false;
        start = nl + 1;
    }
}

void ProgramRelay::logErrorLine(std::string_view line) {
    ++errLines_;
    if (errLines_ > kMaxLogLines + 1) return;
    if (errLines_ == kMaxLogLines + 1) {
        log("Service " + childName_ + ": more standard error output, not shown");
        return;
    }
    log("Service " + childName_ + " (stderr): " + Printable(line) + (errCut_ ? " [cut]" : ""));
}

void ProgramRelay::childExited(ChildExit how) {
    if (!errLine_.empty() || errCut_) logErrorLine(errLine_);
    errLine_.clear();
    errCut_ = false;
    const bool wasStopping = childStopping_;
    const std::string name = childName_;
    child_.reset();
    childStopping_ = false;
    termTimer_->setEnabled(false);
    killTimer_->setEnabled(false);
    log("Service " + name + " ended: " +
        (how.signaled ? "signal " + std::to_string(how.code) + " (" + strsignal(how.code) + ")"
                      : "status " + std::to_string(how.code)));

    // A last line without its line end is a reply too: the output ended it.
    if (!wasStopping && !outputRefused_ && !outLine_.empty()) {
        const std::string line = std::move(outLine_);
        reply(line);
    }
    outLine_.clear();

    if (!conv_) return;
    if (conv_->started) {
        replyTimer_->setEnabled(false);
        conv_->endReason =
            how.signaled ? static_cast<uint8_t>(kReasonNotAllowed) : static_cast<uint8_t>(how.code);
        sendNext();
    } else if (launch()) {
        send(kFrameData, {});  // the conversation that waited for this program to go
    }
}

void ProgramRelay::onReplyTimeout() {
    replyTimer_->setEnabled(false);
    if (!conv_) return;
    log("Service " + conv_->program->name + ": no reply within " +
        std::to_string(replyTimeoutMs_ / 1000) + " s: stopped");
    endConversation(kReasonNotAllowed);
}

void ProgramRelay::endConversation(uint8_t reason) {
    replyTimer_->setEnabled(false);
    if (conv_) {
        log("Service " + conv_->program->name + ": the conversation ends with reason " +
            std::to_string(reason));
    }
    conv_.reset();
    stopProgram();
    const Bytes payload(1, static_cast<char>(reason));
    if (event_) {
        host_.SendFrame(kFrameDiscon, payload);
        *event_ = kEventAbort;
    } else {
        programHost_.endRequest(reason);
    }
}

void ProgramRelay::stopProgram() {
    if (!child_ || childStopping_) return;
    childStopping_ = true;
    // Its output is read on and dropped, so that a program blocked on a full pipe sees its end of
    // input.
    child_->pauseOutput(false);
    child_->closeInput();
    termTimer_->arm(kTermAfterMs);
    killTimer_->arm(kKillAfterMs);
}

void ProgramRelay::log(const std::string& text) {
    programHost_.programLog(text);
}

}  // namespace kestrel
