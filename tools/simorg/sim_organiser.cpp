#include "sim_organiser.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/frames.h"
#include "link/link_host.h"
#include "platform/monotonic_clock.h"

namespace kestrel::sim {

SimOrganiser::SimOrganiser(int fd) : fd_(fd) {}

Bytes SimOrganiser::buildFrame(int type, int seq, const Bytes& payload) {
    return BuildFrame(type, seq, payload);
}

int SimOrganiser::countFromServer(int type) const {
    int n = 0;
    for (const FrameLog& f : log_) {
        if (f.fromServer && f.type == type) ++n;
    }
    return n;
}

void SimOrganiser::sendRaw(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !lost_) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            (void)poll(&p, 1, 50);
        } else {
            lost_ = true;
        }
    }
}

void SimOrganiser::writeFrame(int type, int seq, const Bytes& payload) {
    const Bytes frame = BuildFrame(type, seq, payload);
    FrameFields f;
    (void)ValidateFrame(frame, f);
    log_.push_back({false, f.type, f.seq, f.payload});
    sendRaw(frame);
}

void SimOrganiser::ack(int seq) {
    writeFrame(kFrameAck, seq, {});
}

void SimOrganiser::drainInput() {
    char buf[1024];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        if (::read(fd_, buf, sizeof buf) <= 0) break;
    }
    rx_.clear();
}

bool SimOrganiser::nextFrame(Frame& out, int64_t deadlineMs) {
    for (;;) {
        const std::size_t len = CutFrame(rx_);
        if (len > 0) {
            const Bytes raw = rx_.substr(0, len);
            rx_.erase(0, len);
            FrameFields f;
            out = Frame{};
            if (ValidateFrame(raw, f) == FrameCheck::Ok) {
                out = Frame{true, f.type, f.seq, f.payload};
            }
            log_.push_back({true, out.type, out.seq, out.payload});
            return true;
        }
        if (lost_) return false;
        const int64_t left = deadlineMs - MonotonicMs();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (!(p.revents & POLLIN)) {
            lost_ = true;  // hang-up or error without data
            return false;
        }
        char buf[1024];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            rx_.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            lost_ = true;
            return false;
        }
    }
}

void SimOrganiser::absorb(const Frame& f) {
    if (!f.valid) return;  // a damaged frame is ignored; the server resends
    switch (f.type) {
        case kFrameData:
            if (!linked_) return;
            if (silentFrames_ > 0) {
                --silentFrames_;
                return;
            }
            ack(f.seq);
            if (f.seq == lastServerSeq_) return;  // a resend: acknowledged again, kept once
            lastServerSeq_ = f.seq;
            pending_.push_back({Reply::Data, f.payload});
            break;
        case kFrameDiscon:
            if (!linked_) return;
            linked_ = false;
            pending_.push_back({Reply::Discon, f.payload});
            break;
        case kFrameConnect:
            if (!linked_) return;
            linked_ = false;
            pending_.push_back({Reply::LinkLost, {}});
            break;
        default:
            break;
    }
}

bool SimOrganiser::link(int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    linked_ = false;
    pending_.clear();
    drainInput();  // an old ACK still buffered must not pass for the answer
    while (MonotonicMs() < deadline && !lost_) {
        writeFrame(kFrameConnect, 0, {});
        const int64_t retry = std::min<int64_t>(deadline, MonotonicMs() + resendMs_);
        Frame f;
        while (nextFrame(f, retry)) {
            // The server answers CONNECT with ACK carrying its sequence number, 0; any other ACK
            // is a late one from before (a resent frame acknowledged twice).
            if (f.valid && f.type == kFrameAck && f.seq == 0) {
                linked_ = true;
                sendSeq_ = 1;
                lastServerSeq_ = -1;
                return true;
            }
        }
    }
    return false;
}

bool SimOrganiser::acceptLink(int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    linked_ = false;
    pending_.clear();
    drainInput();
    Frame f;
    while (nextFrame(f, deadline)) {
        if (f.valid && f.type == kFrameConnect) {
            ack(f.seq);
            linked_ = true;
            sendSeq_ = (f.seq + 1) % 8;
            lastServerSeq_ = -1;
            return true;
        }
    }
    return false;
}

bool SimOrganiser::send(const Bytes& payload, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    const int seq = sendSeq_;
    const std::size_t pendingBefore = pending_.size();
    for (int attempt = 0; attempt <= resends_ && MonotonicMs() < deadline && !lost_; ++attempt) {
        writeFrame(kFrameData, seq, payload);
        const int64_t retry = std::min<int64_t>(deadline, MonotonicMs() + resendMs_);
        Frame f;
        while (nextFrame(f, retry)) {
            if (f.valid && f.type == kFrameAck && f.seq == seq) {
                sendSeq_ = (seq + 1) % 8;
                return true;
            }
            absorb(f);
            if (!linked_) return false;  // DISCON or CONNECT from the server
        }
    }
    // The server answers only a DATA frame it has accepted: with its reply here, only the ACK
    // was lost, and the next DATA must carry the next sequence number or the server drops it.
    const auto replied =
        std::any_of(pending_.begin() + static_cast<std::ptrdiff_t>(pendingBefore), pending_.end(),
                    [](const Reply& r) { return r.kind == Reply::Data; });
    if (replied) sendSeq_ = (seq + 1) % 8;
    return false;
}

Reply SimOrganiser::receive(int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    Frame f;
    while (pending_.empty()) {
        if (!nextFrame(f, deadline)) break;
        absorb(f);
    }
    if (!pending_.empty()) {
        Reply r = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return r;
    }
    return {lost_ ? Reply::LinkLost : Reply::Timeout, {}};
}

Reply SimOrganiser::request(const Bytes& payload, int timeoutMs) {
    if (!send(payload, timeoutMs) && pending_.empty()) {
        return {lost_ ? Reply::LinkLost : Reply::Timeout, {}};
    }
    return receive(timeoutMs);
}

bool SimOrganiser::open(const Bytes& service, int timeoutMs) {
    lastReply_ = request(service, timeoutMs);
    return lastReply_.kind == Reply::Data && lastReply_.payload.empty();
}

void SimOrganiser::disconnect(Bytes reason) {
    writeFrame(kFrameDiscon, 0, reason);
    linked_ = false;
}

}  // namespace kestrel::sim
