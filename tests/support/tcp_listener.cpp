#include "support/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "platform/monotonic_clock.h"

namespace kestrel::test {

namespace {

UniqueFd BoundSocket(int& port) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

TcpListener::TcpListener(int backlog) {
    listen_ = BoundSocket(port_);
    if (::listen(listen_.get(), backlog) != 0) throw std::runtime_error("listen failed");
}

std::string TcpListener::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

bool TcpListener::accept(int timeoutMs) {
    pollfd p{listen_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    conn_.reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return conn_.valid();
}

Bytes TcpListener::read(std::size_t count, int timeoutMs) {
    Bytes out;
    const int64_t end = MonotonicMs() + timeoutMs;
    while (out.size() < count) {
        const int64_t left = end - MonotonicMs();
        if (left <= 0) break;
        pollfd p{conn_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(conn_.get(), buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Bytes TcpListener::readFor(int timeoutMs) {
    return read(static_cast<std::size_t>(-1) / 2, timeoutMs);
}

void TcpListener::write(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(conn_.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

int UnusedTcpPort() {
    int port = 0;
    UniqueFd s = BoundSocket(port);  // bound, never listening: closed again at once
    return port;
}

}  // namespace kestrel::test
