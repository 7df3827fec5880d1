#include "support/kestrel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace kestrel::test {

std::string KestrelProcess::ProgramPath() {
    return std::string(KESTREL_BINARY_DIR) + "/kestrel";
}

KestrelProcess::KestrelProcess(const std::vector<std::string>& args, const std::string& home,
                               const std::map<std::string, std::string>& env) {
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(home + "/Documents");
    outPath_ = home + "/kestrel.out";
    errPath_ = home + "/kestrel.err";

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = home;
    vars["XDG_CONFIG_HOME"] = home + "/.config";
    vars["XDG_STATE_HOME"] = home + "/.local/state";
    vars["XDG_DOCUMENTS_DIR"] = home + "/Documents";
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    for (const auto& [k, v] : env) {
        if (v.empty()) {
            vars.erase(k);
        } else {
            vars[k] = v;
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{ProgramPath()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(home.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

KestrelProcess::~KestrelProcess() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool KestrelProcess::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int KestrelProcess::wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void KestrelProcess::signal(int sig) {
    if (running()) kill(pid_, sig);
}

std::string KestrelProcess::out() const {
    return ReadFile(outPath_);
}
std::string KestrelProcess::err() const {
    return ReadFile(errPath_);
}

bool KestrelProcess::waitForOutput(const std::string& text, int timeoutMs) const {
    return waitForOutputCount(text, 1, timeoutMs);
}

bool KestrelProcess::waitForError(const std::string& text, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (err().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool KestrelProcess::waitForOutputCount(const std::string& text, int count, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::string o = out();
        int seen = 0;
        for (auto at = o.find(text); at != std::string::npos; at = o.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace kestrel::test
