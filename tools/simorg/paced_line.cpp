#include "simorg/paced_line.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kestrel::sim {

PacedLine::PacedLine(int organiser, int line, int baud)
    : thread_([this, organiser, line, baud] { run(organiser, line, baud); }) {}

PacedLine::~PacedLine() {
    stop_ = true;
    thread_.join();
}

void PacedLine::run(int organiser, int line, int baud) {
    const auto perByte = std::chrono::microseconds(10000000 / baud);
    char buf[64];
    while (!stop_) {
        pollfd p[2] = {{organiser, POLLIN, 0}, {line, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? organiser : line, to = i == 0 ? line : organiser;
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0) return;
            auto next = std::chrono::steady_clock::now();
            for (ssize_t k = 0; k < n && !stop_; ++k) {
                if (write(to, buf + k, 1) != 1) return;
                next += perByte;
                std::this_thread::sleep_until(next);
            }
        }
    }
}

}  // namespace kestrel::sim
