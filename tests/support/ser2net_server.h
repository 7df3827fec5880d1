#pragma once
// A real ser2net serving one side of a pseudo-terminal on a free loopback port, for end-to-end
// tests and benchmarks: the configuration (YAML, as ser2net 4 reads it) is written into a scratch
// folder, ser2net runs in the foreground as a child process, and it is stopped at the end.
#include <sys/types.h>

#include <ostream>
#include <string>

namespace kestrel::test {

class Ser2net {
  public:
    enum class Mode { Raw, Rfc2217 };

    // The ser2net program on PATH or in the system folders; empty when it is not installed.
    static std::string ProgramPath();

    // device: what ser2net serves (the slave of a pty pair); folder: for the configuration,
    // the pid file and ser2net's output.
    Ser2net(std::string device, Mode mode, std::string folder);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // ser2net holds what the serial line brings for about two characters' time before it sends
    // it on (its "chardelay", on by default); off, every byte goes on at once. Before start().
    void setCharDelay(bool on) { charDelay_ = on; }
    // Starts ser2net and waits until it listens; false (with the reason in log()) when it does
    // not within timeoutMs. After stop() it starts again on the same port.
    bool start(int timeoutMs = 5000);
    // Stops ser2net (SIGTERM, then SIGKILL after 2 s): every connection it served breaks.
    void stop();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    // What Kestrel's --device takes: "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    std::string url() const;
    std::string log() const;

  private:
    bool startOnce(int timeoutMs);

    std::string device_;
    Mode mode_;
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool charDelay_ = true;
};

inline void PrintTo(Ser2net::Mode mode, std::ostream* os) {
    *os << (mode == Ser2net::Mode::Raw ? "raw TCP" : "RFC 2217");
}

}  // namespace kestrel::test
