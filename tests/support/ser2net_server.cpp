#include "support/ser2net_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/monotonic_clock.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"

namespace kestrel::test {

namespace {

// True when something listens on 127.0.0.1:port, read from the kernel's table so that asking
// does not make a connection ser2net would serve.
bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

}  // namespace

std::string Ser2net::ProgramPath() {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        const std::string path = dir + "/ser2net";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

Ser2net::Ser2net(std::string device, Mode mode, std::string folder)
    : device_(std::move(device)), mode_(mode), folder_(std::move(folder)) {}

Ser2net::~Ser2net() {
    stop();
}

std::string Ser2net::url() const {
    return std::string(mode_ == Mode::Raw ? "tcp" : "rfc2217") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2net::log() const {
    return ReadFile(folder_ + "/ser2net.log");
}

bool Ser2net::start(int timeoutMs) {
    if (port_ != 0) return startOnce(timeoutMs) || (stop(), false);
    // The free port is chosen before ser2net binds it; another program may take it meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = UnusedTcpPort();
        if (startOnce(timeoutMs)) return true;
        stop();
    }
    return false;
}

bool Ser2net::startOnce(int timeoutMs) {
    const std::string program = ProgramPath();
    if (program.empty()) return false;
    const std::string accepter = mode_ == Mode::Raw ? "tcp" : "telnet(rfc2217),tcp";
    const std::string config = folder_ + "/ser2net.yaml";
    WriteFile(config,
              "%YAML 1.1\n"
              "---\n"
              "connection: &kestrel\n"
              "    accepter: " +
                  accepter + ",127.0.0.1," + std::to_string(port_) +
                  "\n"
                  "    connector: serialdev," +
                  device_ +
                  ",9600n81,local\n"
                  "    options:\n"
                  "      kickolduser: true\n" +
                  (charDelay_ ? "" : "      chardelay: false\n"));
    const std::string logPath = folder_ + "/ser2net.log";
    const std::string pidPath = folder_ + "/ser2net.pid";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // -n: in the foreground; -u: no UUCP lock files in the system's lock folder.
        execl(program.c_str(), "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pidPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const int64_t end = MonotonicMs() + timeoutMs;
    while (MonotonicMs() < end) {
        if (Listening(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Ser2net::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const int64_t end = MonotonicMs() + 2000;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (MonotonicMs() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

}  // namespace kestrel::test
