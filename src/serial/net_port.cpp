#include "serial/net_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "serial/line_settings.h"

namespace kestrel {

namespace {

constexpr int kReadChunk = 1024;  // raw bytes per read, as a serial line's queue holds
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
    const auto port = static_cast<uint16_t>(std::stoi(service));
    NetEndpoint e;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&e.address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        e.length = sizeof(sockaddr_in);
        return e;
    }
    e.address = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.address);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    return std::nullopt;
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
struct NetPort::ResolveJob {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    std::mutex mutex;
    bool done = false;
    std::optional<Result<std::vector<NetEndpoint>>> result;
};

NetPort::NetPort(const PortMap& map, std::function<int64_t()> nowMs, NetResolver resolve)
    : map_(&map), nowMs_(std::move(nowMs)), resolve_(std::move(resolve)) {}

NetPort::~NetPort() {
    reset();
}

int64_t NetPort::now() const {
    if (nowMs_) return nowMs_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string NetPort::DevicePath() const {
    return map_->devicePath(port_).value_or(std::string());
}

int NetPort::fd() const {
    if (state_ == State::Resolving && job_) return job_->readEnd.get();
    return socket_.get();
}

bool NetPort::wantsWritable() const {
    if (!portOpen_ || failure_) return false;
    return state_ == State::Resolving || state_ == State::Connecting || !outQueue_.empty();
}

// ---- opening and closing ----

bool NetPort::OpenPort() {
    if (portOpen_) {
        error_ = {kErrPortInUse, "Port already open", "OpenPort"};
        return false;
    }
    const auto path = map_->devicePath(port_);
    const auto address = path ? ParseNetAddress(*path) : std::nullopt;
    if (!address) {
        error_ = {kErrInvalidPort, "Invalid port number", "CommOpen (CreateFile)"};
        return false;
    }
    const auto line = ParseLineSettings(settings_);
    if (!line) {
        error_ = {kErrBadSettings, "Invalid port settings", "CommOpen (BuildCommDCB)"};
        return false;
    }
    reset();
    address_ = *address;
    if (address_.kind == NetAddress::Kind::Rfc2217) telnet_.emplace(*line, dtr_);
    portOpen_ = true;
    openedMs_ = now();
    error_ = {};
    if (auto numeric = NumericEndpoint(address_.host, address_.service)) {
        endpoints_ = {*numeric};
        connectNext();
    } else {
        startResolve();
    }
    // A failure known at once (no route, refused on this machine) is a failed open.
    if (failure_) {
        error_ = *failure_;
        reset();
        return false;
    }
    return true;
}

bool NetPort::ClosePort() {
    reset();
    return true;
}

void NetPort::reset() {
    job_.reset();  // a resolver still at work finishes on its own and lets go of the rest
    (void)socket_.reset();
    state_ = State::Closed;
    portOpen_ = false;
    telnet_.reset();
    endpoints_.clear();
    nextEndpoint_ = 0;
    lastConnectError_ = {};
    outQueue_.clear();
    inData_.clear();
    failure_.reset();
}

Status NetPort::setPortOpen(bool open) {
    if (open) {
        if (portOpen_) return Error{kErrPortInUse, "Port already open", "PortOpen"};
        if (!OpenPort()) return error_;
    } else if (portOpen_) {
        (void)ClosePort();
    }
    return {};
}

Status NetPort::setSettings(const std::string& settings) {
    if (portOpen_) return Error{kErrSettingsOpen, "Port already open", "Settings"};
    settings_ = settings;
    return {};
}

void NetPort::startResolve() {
    state_ = State::Resolving;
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

void NetPort::connectNext() {
    state_ = State::Connecting;
    while (nextEndpoint_ < endpoints_.size()) {
        const NetEndpoint& e = endpoints_[nextEndpoint_++];
        UniqueFd s(::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s.valid()) {
            lastConnectError_ = ErrnoError(errno, "CommOpen (connect)", HostAndPort(address_));
            continue;
        }
        TuneSocket(s.get());
        int rc;
        do {
            rc = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&e.address), e.length);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0 || errno == EINPROGRESS) {
            socket_ = std::move(s);
            if (rc == 0) established();
            return;
        }
        lastConnectError_ = ErrnoError(errno, "CommOpen (connect)", HostAndPort(address_));
    }
    fail(lastConnectError_.number != 0
             ? lastConnectError_
             : Error{-1, HostAndPort(address_) + ": no address", "CommOpen (connect)"});
}

void NetPort::established() {
    state_ = State::Connected;
    // What was sent while connecting was escaped already; the Telnet requests go before it.
    if (telnet_) outQueue_ = telnet_->opening() + outQueue_;
    lastProgressMs_ = now();
}

bool NetPort::advance() {
    if (failure_) return false;
    if (state_ == State::Resolving && job_) {
        std::optional<Result<std::vector<NetEndpoint>>> result;
        {
            std::lock_guard<std::mutex> lock(job_->mutex);
            if (job_->done) result = std::move(job_->result);
        }
        if (result) {
            // The socket is made before the job's descriptors can go, so that a watch of the
            // old descriptor never meets a new one under the same number.
            auto job = std::move(job_);
            if (!result->ok()) {
                fail(std::move(*result).error());
                return false;
            }
            endpoints_ = std::move(*result).value();
            nextEndpoint_ = 0;
            connectNext();
        }
    }
    if (state_ == State::Connecting) {
        pollfd p{socket_.get(), POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                established();
            } else {
                lastConnectError_ = ErrnoError(err, "CommOpen (connect)", HostAndPort(address_));
                (void)socket_.reset();
                connectNext();
            }
        }
    }
    if (failure_) return false;
    if ((state_ == State::Resolving || state_ == State::Connecting) &&
        now() - openedMs_ >= kConnectLimitMs) {
        fail(ErrnoError(ETIMEDOUT, "CommOpen (connect)", HostAndPort(address_)));
        return false;
    }
    return true;
}

void NetPort::fail(Error error) {
    state_ = State::Failed;
    outQueue_.clear();
    failure_ = std::move(error);
}

// The port failed earlier: report it as the current error.
bool NetPort::failedNow() {
    if (!failure_) return false;
    error_ = *failure_;
    return true;
}

// ---- data ----

void NetPort::queue(const Bytes& wire) {
    if (wire.empty()) return;
    if (outQueue_.empty()) lastProgressMs_ = now();
    outQueue_ += wire;
}

bool NetPort::Send(const Bytes& data) {
    if (!portOpen_) {
        error_ = {kErrPortNotOpen, "Port not open", "Send"};
        return false;
    }
    if (failedNow()) return false;
    queue(telnet_ ? TelnetEscape(data) : data);
    return flush();
}

bool NetPort::FlushOutput() {
    if (!portOpen_) {
        error_ = {kErrPortNotOpen, "Port not open", "Send"};
        return false;
    }
    return flush();
}

bool NetPort::flush() {
    if (!advance() || (state_ == State::Connected && !writeQueue())) {
        (void)failedNow();
        return false;
    }
    error_ = {};
    return true;
}

bool NetPort::writeQueue() {
    std::size_t done = 0;
    int err = 0;
    while (done < outQueue_.size()) {
        const ssize_t n =
            ::send(socket_.get(), outQueue_.data() + done, outQueue_.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
        break;  // the socket's buffer is full: the rest waits for the next flush
    }
    if (done > 0) {
        outQueue_.erase(0, done);
        lastProgressMs_ = now();
    } else if (err == 0 && !outQueue_.empty() && now() - lastProgressMs_ >= writeStallMs_) {
        err = ETIMEDOUT;
    }
    if (err != 0) {
        fail(ErrnoError(err, "CommWrite (WriteFile)", HostAndPort(address_)));
        return false;
    }
    return true;
}

bool NetPort::pump() {
    char buf[kReadChunk];
    ssize_t n;
    do {
        n = ::recv(socket_.get(), buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (telnet_) {
            Bytes reply;
            telnet_->receive(std::string_view(buf, static_cast<std::size_t>(n)), inData_, reply);
            queue(reply);
            if (telnet_->refusal()) {
                fail({kErrBadSettings, "Invalid port settings: " + *telnet_->refusal(),
                      "CommOpen (SetCommState)"});
                return false;
            }
        } else {
            inData_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    if (n == 0) {
        fail({ECONNRESET, "Connection closed by " + HostAndPort(address_), "CommRead (ReadFile)"});
        return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    fail(ErrnoError(errno, "CommRead (ReadFile)", HostAndPort(address_)));
    return false;
}

int16_t NetPort::InBufferCount() {
    if (!portOpen_) {
        error_ = {kErrPortNotOpen, "Port not open", "CommRead (InBufferCount)"};
        return -1;
    }
    // Data read before a failure is delivered first; the failure shows once it is taken.
    if (inData_.empty() && (!advance() || (state_ == State::Connected && !pump())) &&
        inData_.empty()) {
        (void)failedNow();
        return -1;
    }
    error_ = {};
    return static_cast<int16_t>(std::min<std::size_t>(inData_.size(), 32767));
}

bool NetPort::GetInput(Bytes& data, int16_t maxCount) {
    data.clear();
    error_ = {};
    if (InBufferCount() < 0) return false;
    const auto take = std::min<std::size_t>(
        {inData_.size(), static_cast<std::size_t>(std::max<int16_t>(maxCount, 0)),
         static_cast<std::size_t>(kReadChunk)});
    data.assign(inData_, 0, take);
    inData_.erase(0, take);
    return true;
}

// ---- the modem line ----

Status NetPort::setDTREnable(bool on) {
    if (portOpen_ && telnet_ && !failure_) queue(telnet_->setDtr(on));
    dtr_ = on;
    return {};
}

}  // namespace kestrel
