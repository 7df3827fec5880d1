// The real program, headless, at the start and the end of a network bridge: a refused bridge is
// a failed start told in words, --wait waits for what is not there yet, an rfc2217:// address
// that never speaks Telnet is said to be a raw stream, and a bridge whose network goes away
// (the TCP user timeout, in a network namespace of the test's own) is waited for.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/e2e_fixture.h"
#include "support/tcp_listener.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::KestrelProcess;
using test::kStartMs;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(BridgeStart, ARefusedBridgeIsAFailedStartInWords) {
    test::TempDir home;
    const int port = test::UnusedTcpPort();
    KestrelProcess k({"--headless", "--device", "tcp://127.0.0.1:" + std::to_string(port)},
                     home.path());
    EXPECT_EQ(k.wait(5000), 2) << k.err();
    EXPECT_NE(k.err().find("nothing listens at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << k.err();
    EXPECT_EQ(Count(k.err(), "nothing listens"), 1u) << k.err();
    EXPECT_EQ(k.err().find("Send error"), std::string::npos) << k.err();
}

TEST(BridgeStart, WithWaitADeviceNotThereYetIsTakenWhenItComes) {
    test::TempDir home;
    const std::string link = home.path() + "/ttyLater";
    KestrelProcess k({"--headless", "--wait", "--device", link}, home.path());
    auto diag = [&] { return "\nstdout:\n" + k.out() + "\nstderr:\n" + k.err(); };
    ASSERT_TRUE(k.waitForOutput("waiting for " + link, 5000)) << diag();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(k.running()) << diag();
    test::PtyPair pty;
    std::filesystem::create_symlink(pty.slavePath(), link);
    ASSERT_TRUE(k.waitForOutput(link + " is back", 5000)) << diag();
    sim::SimOrganiser org(pty.master());
    ASSERT_TRUE(org.link(kStartMs)) << diag();
    EXPECT_EQ(org.request("TIME").kind, Reply::Data) << diag();
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(5000), 0) << diag();
}

TEST(BridgeStart, AnRfc2217BridgeThatNeverSpeaksTelnetIsToldOnce) {
    test::TempDir home;
    test::TcpListener raw;  // accepts, answers nothing: a raw stream with no Organiser on it
    KestrelProcess k({"--headless", "--device", raw.url("rfc2217")}, home.path());
    ASSERT_TRUE(raw.accept(5000)) << k.err();
    const std::string where = "127.0.0.1:" + std::to_string(raw.port());
    ASSERT_TRUE(k.waitForError("does not seem to speak RFC 2217", 8000)) << k.err();
    EXPECT_NE(k.err().find(where + " sent no Telnet reply in 5 s"), std::string::npos) << k.err();
    EXPECT_NE(k.err().find("use tcp://" + where), std::string::npos) << k.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Count(k.err(), "does not seem to speak RFC 2217"), 1u) << k.err();
    EXPECT_TRUE(k.running());
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(5000), 0);
}

// The loopback interface of this process's own network namespace up or down.
bool SetLoopback(bool up) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        if (up) {
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        } else {
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
        }
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(s);
    return ok;
}

// The bridge's network goes away under a linked server: nothing comes back, not even a reset,
// until the connection's user timeout gives up ("Connection timed out"). The server waits for the
// bridge, as for a refused or closed one, and runs again when the network is back. The bridge is
// the simulated Organiser itself on the far end of the TCP connection.
TEST(BridgeLoss, ABridgeWhoseNetworkVanishesIsWaitedFor) {
    // A namespace of this test process alone, with only its loopback interface: the program
    // started below shares it, and nothing outside sees its traffic.
    if (unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) {
        GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    }
    test::TempDir home;
    test::TcpListener bridge;
    KestrelProcess k({"--headless", "--device", bridge.url()}, home.path());
    auto diag = [&] { return "\nstdout:\n" + k.out() + "\nstderr:\n" + k.err(); };
    ASSERT_TRUE(bridge.accept(5000)) << diag();
    {
        sim::SimOrganiser org(bridge.connection());
        ASSERT_TRUE(org.link(kStartMs)) << diag();
    }
    ASSERT_TRUE(SetLoopback(false));
    // The server keeps asking for the link; its frames go unacknowledged until the 15 s user
    // timeout of the connection.
    const bool waiting = k.waitForOutput("waiting for " + bridge.url() + " to come back", 25000);
    ASSERT_TRUE(SetLoopback(true));
    ASSERT_TRUE(waiting) << diag();
    EXPECT_NE(k.err().find("Connection timed out"), std::string::npos) << diag();
    EXPECT_TRUE(k.running()) << diag();
    // Its trial connection and then its own: the second one carries the link.
    ASSERT_TRUE(k.waitForOutput(bridge.url() + " is back", 10000)) << diag();
    ASSERT_TRUE(bridge.accept(5000)) << diag();  // the trial, closed again at once
    ASSERT_TRUE(bridge.accept(5000)) << diag();
    sim::SimOrganiser org(bridge.connection());
    ASSERT_TRUE(org.link(kStartMs)) << diag();
    EXPECT_EQ(org.request("TIME").kind, Reply::Data) << diag();
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(5000), 0) << diag();
}

}  // namespace
}  // namespace kestrel
