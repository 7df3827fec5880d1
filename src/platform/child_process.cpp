#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace kestrel {

namespace {

// Bytes read from one pipe per wake-up, so that a flooding program cannot hold up the loop.
constexpr std::size_t kReadChunk = 4096;
// What is read of a pipe after the program ended: the most its pipe buffer holds.
constexpr std::size_t kDrainLimit = 64 * 1024;
// How often the end of a program is looked for where the kernel has no process descriptors.
constexpr int kReapPollMs = 50;

// A write to a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE, which
// would end Kestrel: the signal is blocked for this thread during the write and a SIGPIPE that
// the write raised is taken off again.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

Status MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError(errno, "pipe2");
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return {};
}

// Kestrel's end of a pipe never blocks; the program's end stays blocking, as programs expect.
void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

class SpawnedChild final : public Child {
  public:
    SpawnedChild(EventLoop& loop, ChildListener& listener, pid_t pid, UniqueFd in, UniqueFd out,
                 UniqueFd err, bool usePidFd)
        : loop_(loop),
          listener_(listener),
          pid_(pid),
          in_(std::move(in)),
          out_(std::move(out)),
          err_(std::move(err)) {
        inWatch_ = loop_.watchWritable(in_.get(), [this] { flushInput(); });
        inWatch_->setEnabled(false);
        outWatch_ = loop_.watchReadable(out_.get(), [this] { (void)readOnce(false); });
        errWatch_ = loop_.watchReadable(err_.get(), [this] { (void)readOnce(true); });
        if (usePidFd) pidFd_.reset(OpenPidFd(pid_));
        if (pidFd_.valid()) {
            exitWatch_ = loop_.watchReadable(pidFd_.get(), [this] { reap(); });
        } else {
            reapTimer_ = loop_.createTimer();
            reapTimer_->setHandler([this] { reap(); });
            reapTimer_->arm(kReapPollMs);
        }
    }

    ~SpawnedChild() override {
        closeAll();
        if (reaped_) return;
        (void)::kill(-pid_, SIGKILL);
        (void)::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    bool writeInput(std::string_view bytes) override {
        if (!in_.valid() || inputClosing_) return false;
        if (queue_.size() + bytes.size() > kMaxQueuedInput) return false;
        queue_.append(bytes);
        flushInput();
        return true;
    }

    void closeInput() override {
        inputClosing_ = true;
        flushInput();
    }

    void pauseOutput(bool paused) override {
        if (outWatch_) outWatch_->setEnabled(!paused);
    }

    void signal(int sig) override {
        if (reaped_) return;
        // The group is the program's own (set up at the start); a program that left it still
        // gets the signal itself.
        if (::kill(-pid_, sig) != 0) (void)::kill(pid_, sig);
    }

    pid_t pid() const override { return pid_; }

  private:
    void flushInput() {
        while (!queue_.empty() && in_.valid()) {
            const ssize_t n = WriteNoSigpipe(in_.get(), queue_.data(), queue_.size());
            if (n > 0) {
                queue_.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                // The program closed its input or ended: what it did not take is dropped.
                queue_.clear();
                closeStdin();
            }
        }
        if (queue_.empty() && inputClosing_) closeStdin();
        if (inWatch_) inWatch_->setEnabled(in_.valid() && !queue_.empty());
    }

    void closeStdin() {
        inWatch_.reset();
        in_.reset();
    }

    enum class Read { Data, Again, Closed };

    // Reads one chunk of standard output (or error) and reports it.
    Read readOnce(bool error) {
        UniqueFd& fd = error ? err_ : out_;
        if (!fd.valid()) return Read::Closed;
        char buf[kReadChunk];
        ssize_t n;
        do {
            n = ::read(fd.get(), buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) return Read::Again;
        if (n <= 0) {
            (error ? errWatch_ : outWatch_).reset();
            fd.reset();
            return Read::Closed;
        }
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        if (error) {
            listener_.childErrorOutput(chunk);
        } else {
            listener_.childOutput(chunk);
        }
        return Read::Data;
    }

    // What the ended program left in a pipe, up to what a pipe holds (a process it started may
    // still hold the pipe open and write on: that is not waited for).
    void drain(bool error) {
        for (std::size_t done = 0; done < kDrainLimit; done += kReadChunk) {
            if (readOnce(error) != Read::Data) break;
        }
    }

    void reap() {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return;
        reaped_ = true;
        ChildExit how;
        if (r < 0) {
            how = ChildExit{true, 0};  // reaped elsewhere: how it ended is unknown
        } else if (WIFSIGNALED(status)) {
            how = ChildExit{true, WTERMSIG(status)};
        } else {
            how = ChildExit{false, WEXITSTATUS(status)};
        }
        exitWatch_.reset();
        reapTimer_.reset();
        pidFd_.reset();
        drain(false);
        drain(true);
        closeAll();
        listener_.childExited(how);  // last: the listener may destroy this object
    }

    void closeAll() {
        inWatch_.reset();
        outWatch_.reset();
        errWatch_.reset();
        exitWatch_.reset();
        reapTimer_.reset();
        in_.reset();
        out_.reset();
        err_.reset();
        pidFd_.reset();
    }

    EventLoop& loop_;
    ChildListener& listener_;
    pid_t pid_;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    UniqueFd pidFd_;
    std::unique_ptr<FdWatch> inWatch_;
    std::unique_ptr<FdWatch> outWatch_;
    std::unique_ptr<FdWatch> errWatch_;
    std::unique_ptr<FdWatch> exitWatch_;
    std::unique_ptr<Timer> reapTimer_;
    std::string queue_;
    bool inputClosing_ = false;
    bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<Child>> SpawnLauncher::start(const ChildSpec& spec,
                                                    ChildListener& listener) {
    if (spec.argv.empty() || spec.argv[0].empty())
        return ErrnoError(ENOENT, "posix_spawn", "no program named");
    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (Status s = MakePipe(inRead, inWrite); !s) return s.error();
    if (Status s = MakePipe(outRead, outWrite); !s) return s.error();
    if (Status s = MakePipe(errRead, errWrite); !s) return s.error();
    SetNonBlocking(inWrite.get());
    SetNonBlocking(outRead.get());
    SetNonBlocking(errRead.get());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    if (!spec.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.workDir.c_str());
    // Descriptors a library opened without close-on-exec stay Kestrel's too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a stop reaches what the program started and a Ctrl-C on
    // Kestrel's terminal is Kestrel's alone; no signal blocked or ignored as Kestrel has them.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> argv;
    for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return ErrnoError(rc, "posix_spawn", spec.argv[0]);
    return std::unique_ptr<Child>(
        std::make_unique<SpawnedChild>(loop_, listener, pid, std::move(inWrite), std::move(outRead),
                                       std::move(errRead), watch_ == ExitWatch::PidFd));
}

}  // namespace kestrel
