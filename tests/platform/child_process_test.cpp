// The real process runner: programs started on the poll loop, their pipes and their end.
#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_event_loop.h"
#include "platform/monotonic_clock.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

struct Recorder final : ChildListener {
    std::string out;
    std::string err;
    std::optional<ChildExit> exit;
    std::function<void()> onExit;
    void childOutput(std::string_view b) override { out.append(b); }
    void childErrorOutput(std::string_view b) override { err.append(b); }
    void childExited(ChildExit how) override {
        exit = how;
        if (onExit) onExit();
    }
};

// A loop whose steps wait for the pipes in real time (1 ms each), with its clock moved by hand.
struct Loop {
    FakeEventLoop fake;
    Loop() { fake.setRealPollMs(1); }
    operator EventLoop&() { return fake; }
    void advance(int64_t ms) { fake.advance(ms); }
};

// Runs the loop until done() holds or about timeoutMs of real time passed.
bool RunUntil(Loop& loop, const std::function<bool()>& done, int timeoutMs = 5000) {
    const int64_t end = MonotonicMs() + timeoutMs;
    while (!done() && MonotonicMs() < end) loop.advance(1);
    return done();
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

ChildSpec Sh(const std::string& script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    return ChildSpec{{"/bin/sh", "-c", script}, std::move(env), "/"};
}

// No such process, or one that only waits to be reaped (by whoever adopted it).
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Runs the loop until the program r listens to has ended (or about five seconds passed).
bool RunToExit(Loop& loop, const Recorder& r) {
    return RunUntil(loop, [&] { return r.exit.has_value(); });
}

// A launcher on its loop and a listener for the program it starts.
struct SpawnLauncherTest : ::testing::Test {
    Loop loop;
    SpawnLauncher launcher{loop};
    Recorder rec;
};

TEST_F(SpawnLauncherTest, RelaysInputAndOutputAndReportsTheExitStatus) {
    auto child = launcher.start(Sh("cat; echo done >&2; exit 3"), rec);
    ASSERT_TRUE(child.ok()) << child.error().description;
    EXPECT_TRUE((*child)->writeInput("hello\n"));
    EXPECT_TRUE((*child)->writeInput(std::string("\0\xff\n", 3)));
    (*child)->closeInput();
    EXPECT_FALSE((*child)->writeInput("late")) << "input after its end is refused";
    ASSERT_TRUE(RunToExit(loop, rec));
    EXPECT_EQ(rec.out, std::string("hello\n\0\xff\n", 9));
    EXPECT_EQ(rec.err, "done\n");
    EXPECT_FALSE(rec.exit->signaled);
    EXPECT_EQ(rec.exit->code, 3);
}

TEST(SpawnLauncher, WithoutProcessDescriptorsTheEndIsSeenByLookingForIt) {
    Loop loop;
    SpawnLauncher launcher(loop, SpawnLauncher::ExitWatch::Poll);
    const int before = OpenDescriptors();
    Recorder rec;
    auto child = launcher.start(Sh("read x; echo \"$x\"; exit 5"), rec);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(OpenDescriptors(), before + 3) << "the three pipes and no process descriptor";
    (*child)->writeInput("polled\n");
    ASSERT_TRUE(RunToExit(loop, rec));
    EXPECT_EQ(rec.out, "polled\n");
    EXPECT_EQ(rec.exit->code, 5);
    errno = 0;
    EXPECT_EQ(::waitpid((*child)->pid(), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "reaped";
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SpawnLauncherTest, GivesOnlyTheEnvironmentAndWorkingFolderAsked) {
    test::TempDir dir;
    ::setenv("KESTREL_TEST_SECRET", "leak", 1);
    auto child = launcher.start(ChildSpec{{"env"}, {"A=1", "PATH=/usr/bin:/bin"}, dir.path()}, rec);
    ASSERT_TRUE(child.ok()) << child.error().description;
    ASSERT_TRUE(RunToExit(loop, rec));
    EXPECT_EQ(rec.out, "A=1\nPATH=/usr/bin:/bin\n");

    Recorder pwd;
    auto p = launcher.start(ChildSpec{{"/bin/pwd"}, {}, dir.path()}, pwd);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(RunToExit(loop, pwd));
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(pwd.out, std::string(real) + "\n");
    ::unsetenv("KESTREL_TEST_SECRET");
}

TEST_F(SpawnLauncherTest, AProgramThatCannotStartIsAnErrorWithItsErrno) {
    test::TempDir dir;
    const std::string plain = dir.path() + "/not-executable";
    test::WriteFile(plain, "#!/bin/sh\necho hi\n");
    struct Case {
        ChildSpec spec;
        int err;
    };
    const std::vector<Case> cases = {
        {ChildSpec{{"kestrel-no-such-program"}, {"PATH=/usr/bin:/bin"}, "/"}, ENOENT},
        {ChildSpec{{dir.path() + "/missing"}, {}, "/"}, ENOENT},
        {ChildSpec{{plain}, {}, "/"}, EACCES},
        {ChildSpec{{"/bin/true"}, {}, dir.path() + "/no-folder"}, ENOENT},
    };
    for (const Case& c : cases) {
        const int before = OpenDescriptors();
        auto child = launcher.start(c.spec, rec);
        ASSERT_FALSE(child.ok()) << c.spec.argv[0];
        EXPECT_EQ(child.error().errnum, c.err) << c.spec.argv[0];
        EXPECT_NE(child.error().description.find(c.spec.argv[0]), std::string::npos);
        EXPECT_EQ(OpenDescriptors(), before) << "the pipes of a failed start are closed";
    }
}

TEST(SpawnLauncher, TheProgramGetsNoneOfKestrelsDescriptorsAndNoBlockedSignals) {
    // A descriptor opened without close-on-exec, and SIGTERM blocked as the headless program has
    // it for its signal descriptor.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    ::signal(SIGHUP, SIG_IGN);

    Loop loop;
    SpawnLauncher launcher(loop);
    // The programs themselves look, without a shell between (which blocks signals of its own
    // while it starts a command).
    Recorder fds, mask, sleeper;
    auto lister = launcher.start(ChildSpec{{"/bin/ls", "/proc/self/fd"}, {}, "/"}, fds);
    auto status = launcher.start(
        ChildSpec{{"/bin/grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"}, {}, "/"}, mask);
    auto sleep = launcher.start(ChildSpec{{"/bin/sleep", "30"}, {}, "/"}, sleeper);
    ASSERT_TRUE(lister.ok() && status.ok() && sleep.ok());
    (*sleep)->signal(SIGTERM);
    ASSERT_TRUE(RunUntil(loop, [&] { return fds.exit && mask.exit && sleeper.exit; }));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGHUP, SIG_DFL);
    ::close(stray);

    // Its standard descriptors and the one ls opens for the folder.
    EXPECT_EQ(fds.out, "0\n1\n2\n3\n");
    EXPECT_NE(mask.out.find("SigBlk:\t0000000000000000"), std::string::npos) << mask.out;
    // Signals 1-31 (the C library keeps a few real-time ones of its own above them).
    const std::size_t ign = mask.out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << mask.out;
    EXPECT_EQ(std::stoull(mask.out.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffu, 0u) << mask.out;
    EXPECT_TRUE(sleeper.exit->signaled);
    EXPECT_EQ(sleeper.exit->code, SIGTERM);
}

TEST_F(SpawnLauncherTest, ASignalReachesWhatTheProgramStarted) {
    // The shell waits for its sleep and would not pass SIGTERM on to it.
    auto child = launcher.start(Sh("sleep 30 & echo $!; wait"), rec);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(RunUntil(loop, [&] { return rec.out.find('\n') != std::string::npos; }));
    const pid_t sleeper = static_cast<pid_t>(std::stol(rec.out));
    (*child)->signal(SIGTERM);
    ASSERT_TRUE(RunToExit(loop, rec));
    // The orphaned sleep is reaped by whoever adopts it; it must be gone, not left running.
    EXPECT_TRUE(RunUntil(
        loop, [&] { return Gone(sleeper); }, 2000));
}

TEST_F(SpawnLauncherTest, InputToAProgramThatEndedIsDroppedWithoutSigpipe) {
    auto child = launcher.start(Sh("exit 0"), rec);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(RunToExit(loop, rec));
    // Its input pipe has no reader any more: the write fails quietly.
    EXPECT_FALSE((*child)->writeInput("anyone there?\n"));
    const std::string big(Child::kMaxQueuedInput + 1, 'x');
    Recorder rec2;
    auto slow = launcher.start(Sh("sleep 30"), rec2);
    ASSERT_TRUE(slow.ok());
    EXPECT_FALSE((*slow)->writeInput(big)) << "more than the bound is refused";
    // The pipe takes the first 64 KiB; the rest waits in the queue, which is bounded.
    EXPECT_TRUE((*slow)->writeInput(std::string(60000, 'y')));
    EXPECT_TRUE((*slow)->writeInput(std::string(Child::kMaxQueuedInput, 'y')));
    EXPECT_FALSE((*slow)->writeInput(std::string(8000, 'z')));
}

TEST_F(SpawnLauncherTest, OutputWrittenJustBeforeTheEndIsReportedBeforeTheExit) {
    std::string outAtExit;
    rec.onExit = [&] { outAtExit = rec.out; };
    auto child =
        launcher.start(Sh("head -c 50000 /dev/zero | tr '\\0' a; echo; echo bye >&2"), rec);
    ASSERT_TRUE(child.ok());
    (*child)->pauseOutput(true);  // nothing read while it runs: all of it waits in the pipe
    ASSERT_TRUE(RunToExit(loop, rec));
    EXPECT_EQ(outAtExit.size(), 50001u);
    EXPECT_EQ(rec.err, "bye\n");
}

TEST_F(SpawnLauncherTest, DestroyingARunningChildKillsAndReapsIt) {
    auto child = launcher.start(Sh("sleep 30"), rec);
    ASSERT_TRUE(child.ok());
    const pid_t pid = (*child)->pid();
    child = ErrnoError(EINVAL, "test");  // drops the Child
    EXPECT_TRUE(Gone(pid));
    EXPECT_FALSE(rec.exit.has_value()) << "a destroyed child reports nothing";
}

TEST(SpawnLauncher, ManyProgramsLeaveNoDescriptorOrProcess) {
    Loop loop;
    SpawnLauncher launcher(loop);
    const int before = OpenDescriptors();
    std::vector<pid_t> pids;
    for (int i = 0; i < 50; ++i) {
        Recorder rec;
        auto child = launcher.start(Sh("read x; echo $x"), rec);
        ASSERT_TRUE(child.ok());
        pids.push_back((*child)->pid());
        (*child)->writeInput("a\n");
        ASSERT_TRUE(RunToExit(loop, rec));
        EXPECT_EQ(rec.out, "a\n");
    }
    EXPECT_EQ(OpenDescriptors(), before);
    for (pid_t pid : pids) {
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "pid " << pid << " was not reaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
}  // namespace kestrel
