#pragma once
// Output that a port's descriptor did not take at once, with the stall check of a line that takes
// nothing: the serial device and the network bridge queue and drain their bytes the same way.
// The queue is bounded: more than kLimitBytes left after a drain is a stall as well, so that a
// peer that stops reading (or floods us with requests to answer) cannot grow it without end.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace kestrel {

class OutputQueue {
  public:
    // The link has one frame out at a time and repeats it every 500 ms: the largest frame (a
    // 255-byte block, stuffed: about 520 bytes; twice that when every byte is Telnet-escaped)
    // several times over, with room for the protocol's own answers.
    static constexpr std::size_t kLimitBytes = 8192;

    // Adds bytes at the end; an empty queue starts its stall clock at nowMs. Once the queue
    // holds more than the limit, bytes are no longer kept: the next drain fails.
    void append(std::string_view bytes, int64_t nowMs) {
        if (bytes.empty()) return;
        if (bytes_.size() > kLimitBytes) {
            overflow_ = true;
            return;
        }
        if (bytes_.empty()) lastProgressMs_ = nowMs;
        bytes_ += bytes;
    }
    // Puts bytes before all that waits (a protocol's opening requests) and starts the stall clock
    // afresh.
    void prepend(std::string_view bytes, int64_t nowMs) {
        bytes_.insert(0, bytes);
        lastProgressMs_ = nowMs;
    }
    // Hands the descriptor what it takes through write (write(2) or send(2) of the port), until
    // it would block. Returns 0, or the errno of a failed write: ETIMEDOUT once the line has
    // taken nothing for stallMs, or when more than kLimitBytes are left (or were offered while
    // it was full). The bytes stay queued after a failure; the port drops them.
    template <class Write>
    int drain(Write&& write, int64_t nowMs, int stallMs) {
        std::size_t done = 0;
        int err = 0;
        while (done < bytes_.size()) {
            const ssize_t n = write(bytes_.data() + done, bytes_.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
            break;  // the descriptor is full: the rest waits for the next drain
        }
        if (done > 0) {
            bytes_.erase(0, done);
            lastProgressMs_ = nowMs;
        } else if (err == 0 && !bytes_.empty() && nowMs - lastProgressMs_ >= stallMs) {
            err = ETIMEDOUT;
        }
        if (err == 0 && (overflow_ || bytes_.size() > kLimitBytes)) err = ETIMEDOUT;
        return err;
    }

    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    void clear() {
        bytes_.clear();
        overflow_ = false;
    }

  private:
    Bytes bytes_;
    bool overflow_ = false;       // bytes were refused because the queue was over its limit
    int64_t lastProgressMs_ = 0;  // when the descriptor last took bytes (or the queue started)
};

}  // namespace kestrel
