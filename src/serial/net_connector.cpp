#include "serial/net_connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kestrel {

namespace {

// A bridge that vanishes (power, WiFi) is noticed: idle probes after 10 s, unacknowledged data
// gives up after 15 s, instead of the system's quarter of an hour.
constexpr int kKeepIdleS = 10, kKeepIntervalS = 5, kKeepCount = 3, kUserTimeoutMs = 15000;

void TuneSocket(int fd) {
    const int on = 1;
    // Frames are small and each waits for its answer: never hold one back to fill a segment.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// The address of a numeric host (IPv4 or IPv6), without asking any resolver.
std::optional<NetEndpoint> NumericEndpoint(const std::string& host, const std::string& service) {
    const auto port = htons(static_cast<uint16_t>(std::stoi(service)));
    NetEndpoint e;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&e.address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = port;
        e.length = sizeof(sockaddr_in);
        return e;
    }
    e.address = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.address);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    return std::nullopt;
}

// A failed connect in words a person at the bridge can act on; other errors as the system says.
Error ConnectError(int err, const NetAddress& address) {
    const std::string where = HostAndPort(address);
    if (err == ECONNREFUSED) return Error{err, "nothing listens at " + where, "CommOpen (connect)"};
    if (err == ETIMEDOUT) {
        return Error{err, where + " does not answer (is the bridge switched on?)",
                     "CommOpen (connect)"};
    }
    return ErrnoError(err, "CommOpen (connect)", where);
}

}  // namespace

Result<std::vector<NetEndpoint>> ResolveWithGetaddrinfo(const std::string& host,
                                                        const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return ErrnoError(errno, "CommOpen (getaddrinfo)", host);
        return Error{-1, host + ": " + gai_strerror(rc), "CommOpen (getaddrinfo)"};
    }
    std::vector<NetEndpoint> out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        NetEndpoint e;
        std::memcpy(&e.address, a->ai_addr, a->ai_addrlen);
        e.length = a->ai_addrlen;
        out.push_back(e);
    }
    freeaddrinfo(list);
    if (out.empty()) return Error{-1, host + ": no address", "CommOpen (getaddrinfo)"};
    return out;
}

// The state shared with the helper thread; whichever side lets go last closes the descriptors.
struct NetConnector::ResolveJob {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    std::mutex mutex;
    bool done = false;
    std::optional<Result<std::vector<NetEndpoint>>> result;
};

NetConnector::NetConnector(NetResolver resolve, std::function<int64_t()> now)
    : resolve_(std::move(resolve)), now_(std::move(now)) {}

NetConnector::~NetConnector() {
    cancel();
}

int NetConnector::fd() const {
    if (progress_ != Progress::Pending) return -1;
    if (job_) return job_->readEnd.get();
    return socket_.get();
}

void NetConnector::cancel() {
    job_.reset();
    (void)socket_.reset();
    connecting_ = false;
    endpoints_.clear();
    nextEndpoint_ = 0;
    progress_ = Progress::Idle;
}

UniqueFd NetConnector::take() {
    UniqueFd s = std::move(socket_);
    cancel();
    return s;
}

void NetConnector::start(const NetAddress& address) {
    cancel();
    address_ = address;
    progress_ = Progress::Pending;
    startedMs_ = now_();
    error_ = {};
    lastError_ = {};
    if (auto numeric = NumericEndpoint(address_.host, address_.service)) {
        endpoints_ = {*numeric};
        connectNext();
    } else {
        startResolve();
    }
}

void NetConnector::fail(Error error) {
    cancel();
    progress_ = Progress::Failed;
    error_ = std::move(error);
}

void NetConnector::startResolve() {
    auto job = std::make_shared<ResolveJob>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail(ErrnoError(errno, "CommOpen (getaddrinfo)"));
        return;
    }
    job->readEnd.reset(fds[0]);
    job->writeEnd.reset(fds[1]);
    try {
        std::thread([job, resolve = resolve_, host = address_.host, service = address_.service] {
            auto result = resolve(host, service);
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->result = std::move(result);
                job->done = true;
            }
            const char wake = 1;
            (void)!::write(job->writeEnd.get(), &wake, 1);
        }).detach();
    } catch (const std::system_error& e) {
        fail(ErrnoError(e.code().value(), "CommOpen (getaddrinfo)"));
        return;
    }
    job_ = std::move(job);
}

void NetConnector::connectNext() {
    while (nextEndpoint_ < endpoints_.size()) {
        const NetEndpoint& e = endpoints_[nextEndpoint_++];
        UniqueFd s(::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s.valid()) {
            lastError_ = ErrnoError(errno, "CommOpen (connect)", HostAndPort(address_));
            continue;
        }
        TuneSocket(s.get());
        int rc;
        do {
            rc = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&e.address), e.length);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0 || errno == EINPROGRESS) {
            socket_ = std::move(s);
            connecting_ = rc != 0;
            if (rc == 0) progress_ = Progress::Connected;
            return;
        }
        lastError_ = ConnectError(errno, address_);
    }
    fail(lastError_.number() != 0
             ? lastError_
             : Error{-1, HostAndPort(address_) + ": no address", "CommOpen (connect)"});
}

NetConnector::Progress NetConnector::advance() {
    if (progress_ != Progress::Pending) return progress_;
    if (job_) {
        std::optional<Result<std::vector<NetEndpoint>>> result;
        {
            std::lock_guard<std::mutex> lock(job_->mutex);
            if (job_->done) result = std::move(job_->result);
        }
        if (result) {
            // The socket is made before the job's descriptors can go, so that a watch of the
            // old descriptor never meets a new one under the same number.
            const auto job = std::move(job_);
            if (!result->ok()) {
                fail(std::move(*result).error());
                return progress_;
            }
            endpoints_ = std::move(*result).value();
            nextEndpoint_ = 0;
            connectNext();
        }
    }
    if (progress_ == Progress::Pending && connecting_) {
        pollfd p{socket_.get(), POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                connecting_ = false;
                progress_ = Progress::Connected;
            } else {
                lastError_ = ConnectError(err, address_);
                (void)socket_.reset();
                connecting_ = false;
                connectNext();
            }
        }
    }
    if (progress_ == Progress::Pending && now_() - startedMs_ >= kConnectLimitMs) {
        fail(ConnectError(ETIMEDOUT, address_));
    }
    return progress_;
}

}  // namespace kestrel
