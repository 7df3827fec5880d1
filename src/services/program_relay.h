#pragma once
// Services of the user's own: a program on the PC holds the conversation. When the Organiser opens
// such a service the relay starts its program, answers the start with an empty DATA frame, and
// then passes each payload to the program's standard input and each line the program writes back
// as one DATA frame (the framing is program_framing.h). The program's standard error goes to the
// log a line at a time.
//
// The conversation ends when the Organiser drops the link (the program gets end of input, SIGTERM
// 2 s later and SIGKILL 5 s after the end of input), or when the program ends (its replies are
// sent first, then DISCON with the reason code). One program at a time: a new conversation waits
// for the program of the last one to be gone. Everything runs on the event loop; the relay never
// waits for the program.
//
// Reason codes of the DISCON that ends a conversation:
//   0      the program ended with status 0
//   1-255  the program ended with that status (a script may give one of the Organiser's numbers)
//   185    a reply longer than a frame holds (kMaxReplyBytes); it is refused, never cut
//   188    no reply within the time-out, a malformed reply, a program that takes no input, or a
//          program ended by a signal
//   189    the program could not be started: not found (199: permission denied; 188 otherwise)
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/event_loop.h"
#include "services/service_host.h"
#include "services/service_program.h"

namespace kestrel {

// What the relay needs of the server beyond the ServiceHost.
class ProgramHost {
  public:
    virtual ~ProgramHost() = default;
    // Ends the open request between two events: DISCON with the reason, then the link goes down
    // (the services get event 0) and is sought again.
    virtual void endRequest(uint8_t reason) = 0;
    // One line of the log about a service program (the trace, the headless output).
    virtual void programLog(const std::string& text) = 0;
    // The one warning of a program that could not be started.
    virtual void programWarning(const std::string& line1, const std::string& line2) = 0;
};

class ProgramRelay final : public ChildListener {
  public:
    static constexpr int kTermAfterMs = 2000;  // end of input, then SIGTERM
    static constexpr int kKillAfterMs = 5000;  // and SIGKILL, counted from the end of input
    static constexpr int kDefaultTimeoutMs = 10000;
    // Standard error: the longest line shown (longer ones are cut, and marked so), and the lines
    // shown per program (then one line says that the rest is left out).
    static constexpr std::size_t kMaxLogLine = 200;
    static constexpr int kMaxLogLines = 100;
    // Replies waiting for the Organiser: output is not read beyond kPauseReplies, and a program
    // that leaves more than kMaxReplies when it ends has its conversation refused.
    static constexpr std::size_t kPauseReplies = 8;
    static constexpr std::size_t kMaxReplies = 1024;

    ProgramRelay(EventLoop& loop, ChildLauncher& launcher, ServiceHost& host,
                 ProgramHost& programHost);
    ~ProgramRelay() override;
    ProgramRelay(const ProgramRelay&) = delete;
    ProgramRelay& operator=(const ProgramRelay&) = delete;

    // How long a program may take for its reply to a payload (ServiceTimeout).
    void setReplyTimeout(int ms) { replyTimeoutMs_ = ms; }
    // The handler of every program service (the dispatcher's convention: event by reference).
    void Handle(const ServiceProgram& program, int& event, const Bytes& data);
    // True while a program runs or is being stopped.
    bool programRunning() const { return child_ != nullptr; }
    // The environment a program gets.
    std::vector<std::string> Environment(const ServiceProgram& program) const;

    // ChildListener
    void childOutput(std::string_view bytes) override;
    void childErrorOutput(std::string_view bytes) override;
    void childExited(ChildExit how) override;

  private:
    struct Conversation {
        const ServiceProgram* program = nullptr;
        bool started = false;      // false while the last conversation's program is still going
        bool awaitingAck = false;  // a DATA frame of ours waits for its acknowledgement
        std::deque<Bytes> replies;
        std::optional<uint8_t> endReason;  // the program ended: DISCON once the replies are out
    };

    // Starts the program of the open conversation: true, or false when the conversation ended.
    bool launch();
    void reply(const std::string& line);
    // Sends the next reply, or ends the conversation once the program ended and all are out.
    void sendNext();
    void send(FrameType type, const Bytes& payload);
    // Ends the open conversation with DISCON reason (in the event being handled, or between
    // events through the ProgramHost) and stops a program still running.
    void endConversation(uint8_t reason);
    void stopProgram();
    void log(const std::string& text);
    void logErrorLine(std::string_view line);
    void onReplyTimeout();

    ChildLauncher& launcher_;
    ServiceHost& host_;
    ProgramHost& programHost_;
    int replyTimeoutMs_ = kDefaultTimeoutMs;

    std::optional<Conversation> conv_;
    int* event_ = nullptr;  // the event being handled, while Handle runs

    std::unique_ptr<Child> child_;  // the program: running, or being stopped
    std::string childName_;         // its service's name, for the log
    bool childStopping_ = false;
    bool outputRefused_ = false;  // the rest of its output is dropped
    std::string outLine_;
    std::string errLine_;
    bool errCut_ = false;  // the current standard error line was too long: the rest is dropped
    int errLines_ = 0;

    std::unique_ptr<Timer> replyTimer_;
    std::unique_ptr<Timer> termTimer_;
    std::unique_ptr<Timer> killTimer_;
};

// A route of the dispatcher to the relay.
class ProgramService final : public Service {
  public:
    ProgramService(ProgramRelay& relay, ServiceProgram program)
        : relay_(relay), program_(std::move(program)) {}
    void Handle(int& event, const Bytes& data) override { relay_.Handle(program_, event, data); }
    const ServiceProgram& program() const { return program_; }

  private:
    ProgramRelay& relay_;
    ServiceProgram program_;
};

}  // namespace kestrel
