// Measures the two goals of the event loop on the real program: a frame from the Organiser is
// answered within a millisecond, and an idle server wakes only for its own time-outs; and the
// same answer through a network bridge (ser2net on the loopback address, raw and RFC 2217).
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simorg/sim_organiser.h"
#include "support/kestrel_process.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"
#include "support/temp_dir.h"

namespace {

long ContextSwitches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// A figure of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

double WakeupsPerSecond(pid_t pid, int seconds) {
    const long before = ContextSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return static_cast<double>(ContextSwitches(pid) - before) / seconds;
}

// TIME: DATA from the Organiser, its ACK and the 19-byte answer, then our ACK of that. Prints
// the median, 95th and 99th percentiles and maximum of 300 round trips; false when one failed.
bool TimeRoundTrips(kestrel::sim::SimOrganiser& org, const std::string& path,
                    const std::string& log) {
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const kestrel::sim::Reply r = org.request("TIME");
        if (r.kind != kestrel::sim::Reply::Data) {
            std::fprintf(stderr, "bench_link: TIME %d %s answered with kind %d\n%s", i,
                         path.c_str(), static_cast<int>(r.kind), log.c_str());
            return false;
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "TIME request -> ACK + answer %s, %zu requests: median %.3f ms, p95 %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        path.c_str(), ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100],
        ms[ms.size() * 99 / 100], ms.back());
    return true;
}

// The round trip with ser2net between Kestrel and the pseudo-terminal, on the loopback address.
bool ThroughSer2net(kestrel::test::Ser2net::Mode mode, bool charDelay, const std::string& path) {
    using namespace kestrel;
    if (test::Ser2net::ProgramPath().empty()) {
        std::printf("TIME request %s: skipped, ser2net is not installed\n", path.c_str());
        return true;
    }
    test::TempDir home, scratch;
    test::PtyPair pty;
    test::Ser2net bridge(pty.slavePath(), mode, scratch.path());
    bridge.setCharDelay(charDelay);
    if (!bridge.start()) {
        std::fprintf(stderr, "bench_link: ser2net did not start\n%s", bridge.log().c_str());
        return false;
    }
    test::KestrelProcess kestrel({"--headless", "--device", bridge.url()}, home.path());
    sim::SimOrganiser org(pty.master());
    if (!org.link(5000) || org.request("TIME").kind != sim::Reply::Data) {
        std::fprintf(stderr, "bench_link: no link %s\n%s", path.c_str(), kestrel.err().c_str());
        return false;
    }
    const bool ok = TimeRoundTrips(org, path, kestrel.out());
    org.disconnect();
    kestrel.signal(SIGTERM);
    kestrel.wait(5000);
    return ok;
}

}  // namespace

int main() {
    using namespace kestrel;
    test::TempDir home;
    test::PtyPair pty;
    test::KestrelProcess kestrel({"--headless", "--device", pty.slavePath()}, home.path());
    sim::SimOrganiser org(pty.master());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("idle, waiting for a link (CONNECT every 500 ms): %.1f wake-ups/s\n",
                WakeupsPerSecond(kestrel.pid(), 3));
    if (!org.link(5000)) {
        std::fprintf(stderr, "bench_link: no link\n%s", kestrel.err().c_str());
        return 1;
    }
    // A first request makes the link ready (a link that never carries a frame is sought anew).
    if (org.request("TIME").kind != sim::Reply::Data) {
        std::fprintf(stderr, "bench_link: no answer to the first TIME\n%s", kestrel.err().c_str());
        return 1;
    }
    std::printf("idle, linked (30 s time-out): %.1f wake-ups/s\n",
                WakeupsPerSecond(kestrel.pid(), 3));

    if (!TimeRoundTrips(org, "over a pty", kestrel.out())) return 1;
    // The headless server loads no window library: its whole memory, after a run of requests.
    std::printf("headless server resident size: %.1f MB now, %.1f MB at most\n",
                static_cast<double>(StatusKb(kestrel.pid(), "VmRSS")) / 1024.0,
                static_cast<double>(StatusKb(kestrel.pid(), "VmHWM")) / 1024.0);
    org.disconnect();
    kestrel.wait(5000);

    // ser2net as installed, then without its wait for more serial bytes before it sends them on.
    using Mode = test::Ser2net::Mode;
    if (!ThroughSer2net(Mode::Raw, true, "through ser2net, raw TCP on loopback")) return 1;
    if (!ThroughSer2net(Mode::Rfc2217, true, "through ser2net, RFC 2217 on loopback")) return 1;
    if (!ThroughSer2net(Mode::Raw, false, "through ser2net, raw TCP, chardelay off")) return 1;
    if (!ThroughSer2net(Mode::Rfc2217, false, "through ser2net, RFC 2217, chardelay off")) return 1;
    return 0;
}
