#pragma once
// A ChildLauncher for tests of what drives programs: it records what was started, and each
// FakeChild records its input and signals and lets the test make it write and end.
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace kestrel::test {

class FakeLauncher;

class FakeChild final : public Child {
  public:
    FakeChild(FakeLauncher& launcher, ChildListener& listener, pid_t pid);
    ~FakeChild() override;

    bool writeInput(std::string_view bytes) override {
        if (inputClosed || refuseInput) return false;
        input.append(bytes);
        return true;
    }
    void closeInput() override { inputClosed = true; }
    void pauseOutput(bool on) override { paused = on; }
    void signal(int sig) override { signals.push_back(sig); }
    pid_t pid() const override { return pid_; }

    // The program writes to its standard output or error, or ends (after which the listener may
    // have destroyed this object).
    void output(std::string_view bytes) { listener_.childOutput(bytes); }
    void errorOutput(std::string_view bytes) { listener_.childErrorOutput(bytes); }
    void exit(int status) { listener_.childExited(ChildExit{false, status}); }
    void killedBy(int sig) { listener_.childExited(ChildExit{true, sig}); }

    std::string input;
    bool inputClosed = false;
    bool refuseInput = false;
    bool paused = false;
    std::vector<int> signals;

  private:
    FakeLauncher& launcher_;
    ChildListener& listener_;
    pid_t pid_;
};

class FakeLauncher final : public ChildLauncher {
  public:
    Result<std::unique_ptr<Child>> start(const ChildSpec& spec, ChildListener& listener) override {
        started.push_back(spec);
        if (failNext) {
            Error e = *failNext;
            failNext.reset();
            return e;
        }
        auto child = std::make_unique<FakeChild>(*this, listener, nextPid++);
        last = child.get();
        return std::unique_ptr<Child>(std::move(child));
    }

    std::vector<ChildSpec> started;
    std::optional<Error> failNext;  // the next start fails with this error
    FakeChild* last = nullptr;      // the child started last, while it exists
    int alive = 0;                  // children that exist now
    int mostAlive = 0;              // the most that existed at once
    pid_t nextPid = 1000;
};

inline FakeChild::FakeChild(FakeLauncher& launcher, ChildListener& listener, pid_t pid)
    : launcher_(launcher), listener_(listener), pid_(pid) {
    ++launcher_.alive;
    if (launcher_.alive > launcher_.mostAlive) launcher_.mostAlive = launcher_.alive;
}

inline FakeChild::~FakeChild() {
    --launcher_.alive;
    if (launcher_.last == this) launcher_.last = nullptr;
}

}  // namespace kestrel::test
