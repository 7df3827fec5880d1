#pragma once
// Programs run beside the server: started without a shell, their standard input, output and error
// on pipes that the event loop watches, their end seen through a descriptor of the process
// (pidfd) where the kernel has one. Nothing here blocks: input is queued and written as the pipe
// takes it, output is read as it comes, a bounded amount per wake-up.
//
// ChildLauncher is the narrow interface the services use; SpawnLauncher is the real one
// (posix_spawn), a fake in the tests stands in for it.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/event_loop.h"

namespace kestrel {

struct ChildSpec {
    // argv[0] is the program: a path, or a name without '/' looked up in PATH.
    std::vector<std::string> argv;
    // The whole environment of the program, "NAME=value" each; nothing else is inherited.
    std::vector<std::string> env;
    // The program's working folder.
    std::string workDir;
};

// How a program ended.
struct ChildExit {
    bool signaled = false;  // true: ended by signal `code`; false: exited with status `code`
    int code = 0;
};

// What a started program reports, always from the event loop, never from inside a call of its
// owner.
class ChildListener {
  public:
    virtual ~ChildListener() = default;
    // Bytes the program wrote to its standard output (any split; at most a few KiB at a time).
    virtual void childOutput(std::string_view bytes) = 0;
    // Bytes it wrote to its standard error.
    virtual void childErrorOutput(std::string_view bytes) = 0;
    // The program ended and was reaped; what it had written before is reported first. The last
    // call; the owner may destroy the Child from here.
    virtual void childExited(ChildExit how) = 0;
};

class Child {
  public:
    // Input the program has not taken, at most this many bytes.
    static constexpr std::size_t kMaxQueuedInput = 64 * 1024;

    // A program still running is killed (SIGKILL to its process group) and reaped at once.
    virtual ~Child() = default;
    // Queues bytes for the program's standard input; false (nothing queued) when its input is
    // closed or more than kMaxQueuedInput would wait.
    virtual bool writeInput(std::string_view bytes) = 0;
    // The program gets end of input once the queued bytes are written.
    virtual void closeInput() = 0;
    // While paused its standard output is not read (the pipe then holds what it writes).
    virtual void pauseOutput(bool paused) = 0;
    // Sends sig to the program's process group (the program and what it started), as long as the
    // program has not been reaped.
    virtual void signal(int sig) = 0;
    virtual pid_t pid() const = 0;
};

class ChildLauncher {
  public:
    virtual ~ChildLauncher() = default;
    // Starts the program; the listener must outlive the Child. An Error when it cannot be started
    // (not found, not executable, no such working folder, no resources), whose number is the
    // errno of the failure.
    virtual Result<std::unique_ptr<Child>> start(const ChildSpec& spec,
                                                 ChildListener& listener) = 0;
};

// The real launcher: posix_spawn, with the program in a process group of its own, signals at their
// defaults, and no descriptor of Kestrel's but the three pipes.
class SpawnLauncher final : public ChildLauncher {
  public:
    // How the end of a program is seen: through its process descriptor where the kernel has
    // them (Linux 5.3), else by a look every 50 ms; Poll forces the look (for its tests).
    enum class ExitWatch { PidFd, Poll };
    explicit SpawnLauncher(EventLoop& loop, ExitWatch watch = ExitWatch::PidFd)
        : loop_(loop), watch_(watch) {}
    Result<std::unique_ptr<Child>> start(const ChildSpec& spec, ChildListener& listener) override;

  private:
    EventLoop& loop_;
    ExitWatch watch_;
};

}  // namespace kestrel
