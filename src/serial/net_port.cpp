#include "serial/net_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/monotonic_clock.h"
#include "serial/line_settings.h"

namespace kestrel {

namespace {

constexpr int kReadChunk = 1024;  // raw bytes per read, as a serial line's queue holds

}  // namespace

NetPort::NetPort(const PortMap& map, std::function<int64_t()> nowMs, NetResolver resolve)
    : map_(&map),
      nowMs_(std::move(nowMs)),
      connector_(resolve, [this] { return now(); }),
      presence_(resolve, [this] { return now(); }) {}

int64_t NetPort::now() const {
    return nowMs_ ? nowMs_() : MonotonicMs();
}

std::string NetPort::DevicePath() const {
    return map_->devicePath(port_).value_or(std::string());
}

int NetPort::fd() const {
    if (state_ == State::Connecting) return connector_.fd();
    return socket_.get();
}

bool NetPort::wantsWritable() const {
    if (!portOpen_ || failure_) return false;
    return state_ == State::Connecting || !outQueue_.empty();
}

bool NetPort::DevicePresent() {
    if (portOpen_) return true;
    const auto path = map_->devicePath(port_);
    const auto address = path ? ParseNetAddress(*path) : std::nullopt;
    if (!address) return false;
    if (presence_.progress() != NetConnector::Progress::Pending || presenceAddress_ != address) {
        presence_.start(*address);
        presenceAddress_ = address;
    }
    const NetConnector::Progress p = presence_.advance();
    if (p == NetConnector::Progress::Pending) return false;
    presence_.cancel();  // through or failed: the next call tries afresh
    return p == NetConnector::Progress::Connected;
}

std::string NetPort::TakeNotice() {
    if (state_ != State::Connected || !telnet_ || telnet_->heardFromServer()) return {};
    const std::string where = HostAndPort(address_);
    if (silenceTold_ == where || now() - connectedMs_ < kTelnetAnswerMs) return {};
    silenceTold_ = where;
    return where + " sent no Telnet reply in " + std::to_string(kTelnetAnswerMs / 1000) +
           " s: it does not seem to speak RFC 2217; for a plain byte stream use tcp://" + where;
}

// ---- opening and closing ----

Status NetPort::OpenPort() {
    if (portOpen_) {
        error_ = {kErrPortInUse, "Port already open", "OpenPort"};
        return error_;
    }
    const auto path = map_->devicePath(port_);
    const auto address = path ? ParseNetAddress(*path) : std::nullopt;
    if (!address) {
        error_ = {kErrInvalidPort, "Invalid port number", "CommOpen (CreateFile)"};
        return error_;
    }
    const auto line = ParseLineSettings(settings_);
    if (!line) {
        error_ = {kErrBadSettings, "Invalid port settings", "CommOpen (BuildCommDCB)"};
        return error_;
    }
    reset();
    address_ = *address;
    if (address_.kind == NetAddress::Kind::Rfc2217) telnet_.emplace(*line, dtr_);
    portOpen_ = true;
    error_ = {};
    state_ = State::Connecting;
    presence_.cancel();
    connector_.start(address_);
    // A connect refused by the system itself (no route, no such address) is a failed open;
    // whatever the far end answers comes later, as a failure of the open port.
    if (connector_.progress() == NetConnector::Progress::Failed) {
        error_ = connector_.error();
        reset();
        return error_;
    }
    if (connector_.progress() == NetConnector::Progress::Connected) established();
    return {};
}

void NetPort::ClosePort() {
    reset();
}

void NetPort::reset() {
    connector_.cancel();
    (void)socket_.reset();
    state_ = State::Closed;
    portOpen_ = false;
    telnet_.reset();
    outQueue_.clear();
    inData_.clear();
    failure_.reset();
}

Status NetPort::setSettings(const std::string& settings) {
    if (portOpen_) return Error{kErrSettingsOpen, "Port already open", "Settings"};
    settings_ = settings;
    return {};
}

void NetPort::established() {
    socket_ = connector_.take();
    state_ = State::Connected;
    connectedMs_ = now();
    // What was sent while connecting was escaped already; the Telnet requests go before it.
    outQueue_.prepend(telnet_ ? telnet_->opening() : Bytes(), now());
}

bool NetPort::advance() {
    if (failure_) return false;
    if (state_ != State::Connecting) return true;
    switch (connector_.advance()) {
        case NetConnector::Progress::Connected:
            established();
            return true;
        case NetConnector::Progress::Failed:
            fail(connector_.error());
            return false;
        default:
            return true;
    }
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
    outQueue_.append(wire, now());
}

Status NetPort::Send(const Bytes& data) {
    // Nothing more is queued once the port failed: the flush reports the failure.
    if (portOpen_ && !failure_) queue(telnet_ ? TelnetEscape(data) : data);
    return FlushOutput();
}

Status NetPort::FlushOutput() {
    if (!portOpen_) {
        error_ = {kErrPortNotOpen, "Port not open", "Send"};
        return error_;
    }
    if (!flush()) return error_;
    return {};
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
    // What the socket's buffer does not take now waits for the next flush.
    const int err = outQueue_.drain(
        [this](const char* data, std::size_t size) {
            return ::send(socket_.get(), data, size, MSG_NOSIGNAL);
        },
        now(), writeStallMs_);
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
        // Acknowledge at once: a bridge that holds small writes back until its last one is
        // acknowledged (Nagle's rule) would otherwise wait for our delayed ACK, up to 40 ms per
        // exchange. The kernel drops the flag again by itself, so it is set after every read.
        const int on = 1;
        (void)setsockopt(socket_.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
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

Result<int16_t> NetPort::InBufferCount() {
    if (!portOpen_) {
        error_ = {kErrPortNotOpen, "Port not open", "CommRead (InBufferCount)"};
        return error_;
    }
    // Data read before a failure is delivered first; the failure shows once it is taken.
    if (inData_.empty() && (!advance() || (state_ == State::Connected && !pump())) &&
        inData_.empty()) {
        (void)failedNow();
        return error_;
    }
    error_ = {};
    return static_cast<int16_t>(std::min<std::size_t>(inData_.size(), 32767));
}

Result<Bytes> NetPort::GetInput(int16_t maxCount) {
    error_ = {};
    if (Result<int16_t> waiting = InBufferCount(); !waiting) return waiting.error();
    Bytes data;
    const auto take = std::min<std::size_t>(
        {inData_.size(), static_cast<std::size_t>(std::max<int16_t>(maxCount, 0)),
         static_cast<std::size_t>(kReadChunk)});
    data.assign(inData_, 0, take);
    inData_.erase(0, take);
    return data;
}

// ---- the modem line ----

Status NetPort::setDTREnable(bool on) {
    if (portOpen_ && telnet_ && !failure_) queue(telnet_->setDtr(on));
    dtr_ = on;
    return {};
}

}  // namespace kestrel
