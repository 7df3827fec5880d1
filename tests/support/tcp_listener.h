#pragma once
// A TCP listener on the loopback address for network-port tests: a free port chosen by the
// system, one accepted connection at a time, blocking reads and writes with real-time limits.
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/unique_fd.h"

namespace kestrel::test {

class TcpListener {
  public:
    // backlog: how many connections the system queues before accept.
    explicit TcpListener(int backlog = 4);
    int port() const { return port_; }
    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    std::string url(const std::string& scheme = "tcp") const;

    // Waits for the next connection; false after timeoutMs.
    bool accept(int timeoutMs = 2000);
    // Reads from the accepted connection until `count` bytes came, the peer closed or timeoutMs
    // passed.
    Bytes read(std::size_t count, int timeoutMs = 2000);
    // What arrives within timeoutMs.
    Bytes readFor(int timeoutMs);
    void write(const Bytes& data);
    // The accepted connection's descriptor (for a simulated Organiser on the far end); -1 when
    // none.
    int connection() const { return conn_.get(); }
    // Closes the accepted connection (the peer sees an orderly close).
    void closeConnection() { (void)conn_.reset(); }
    // Stops listening: the port refuses connections from now on.
    void stopListening() { (void)listen_.reset(); }

  private:
    UniqueFd listen_;
    UniqueFd conn_;
    int port_ = 0;
};

// A loopback port on which nothing listens (connections to it are refused).
int UnusedTcpPort();

}  // namespace kestrel::test
