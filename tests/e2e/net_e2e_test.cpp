// The real program, headless, on a network bridge: a real ser2net on the loopback address serves
// the pseudo-terminal with the simulated Organiser, as a raw TCP stream and as Telnet with the
// COM-PORT-OPTION; the file transfer also directly on the pseudo-terminal, as the one scenario
// of every transport.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/e2e_fixture.h"
#include "support/ser2net_server.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::B;
using test::ReadFile;
using test::Ser2net;
using test::WriteFile;

// The text with every digit replaced by 9, to compare a date-time with its layout.
std::string Shape(std::string s) {
    for (char& c : s) {
        if (c >= '0' && c <= '9') c = '9';
    }
    return s;
}

// The program on the pseudo-terminal itself, or through ser2net in one of its modes.
enum class Transport { Pty, RawTcp, Rfc2217 };

struct OnTransport : test::KestrelE2eTest {
    test::TempDir scratch;
    std::unique_ptr<Ser2net> bridge;
    std::string download;

    void startOn(Transport transport) {
        if (transport == Transport::Pty) {
            startLinked();
        } else {
            if (Ser2net::ProgramPath().empty()) {
                GTEST_SKIP() << "ser2net is not installed (scripts/install-deps net)";
            }
            const auto mode =
                transport == Transport::RawTcp ? Ser2net::Mode::Raw : Ser2net::Mode::Rfc2217;
            bridge = std::make_unique<Ser2net>(pty.slavePath(), mode, scratch.path());
            ASSERT_TRUE(bridge->start()) << "ser2net did not start:\n" << bridge->log();
            kestrel = std::make_unique<test::KestrelProcess>(
                std::vector<std::string>{"--headless", "--device", bridge->url()}, home.path());
            org = std::make_unique<sim::SimOrganiser>(pty.master());
            ASSERT_TRUE(org->link(test::kStartMs)) << diagnostics() << "\nser2net:\n"
                                                   << bridge->log();
        }
        download = downloadFolder();
    }
    void TearDown() override {
        test::KestrelE2eTest::TearDown();
        if (bridge) bridge->stop();
    }
};

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::Pty:
            return "Pty";
        case Transport::RawTcp:
            return "RawTcp";
        case Transport::Rfc2217:
            return "Rfc2217";
    }
    return "?";
}

// The file transfer of FTRAN on every transport: the time, a data file up and down again, and a
// block file with every byte value (0xFF, the Telnet escape, among them).
struct TransferE2eTest : OnTransport, ::testing::WithParamInterface<Transport> {
    void SetUp() override { startOn(GetParam()); }
};

TEST_P(TransferE2eTest, TimeDataFilesBothWaysAndABlockFile) {
    EXPECT_EQ(Shape(ask("TIME")), "9999-99-99 99:99:99");

    ASSERT_TRUE(org->link(test::kStartMs));
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 0}) + "SALES"), "");
    ASSERT_EQ(ask(B({2}) + "Smith\tJohn"), "");
    ASSERT_EQ(ask(B({2}) + "Jones\tMary"), "");
    ASSERT_EQ(ask(B({1})), "");
    EXPECT_EQ(ReadFile(download + "/Sales.odb"), "Smith\tJohn\r\nJones\tMary\r\n");

    Bytes block;
    for (int i = 0; i < 300; ++i) block += static_cast<char>(i % 256);
    ASSERT_EQ(ask(B({0, 1, 2}) + "BLOCK"), "");
    ASSERT_EQ(ask(B({2}) + block), "");
    ASSERT_EQ(ask(B({1})), "");
    EXPECT_EQ(ReadFile(download + "/Block.ob2"), "ORG" + B({1, 0x2c, 130}) + block);

    ASSERT_EQ(ask(B({0, 0, 0}) + "SALES"), "");
    EXPECT_EQ(ask(B({3, 255})), "Smith\tJohn");
    EXPECT_EQ(ask(B({3, 255})), "Jones\tMary");
    const Reply end = org->request(B({3, 255}));
    EXPECT_EQ(end.kind, Reply::Discon);
    EXPECT_EQ(end.payload, B({238}));
}

INSTANTIATE_TEST_SUITE_P(Transports, TransferE2eTest,
                         ::testing::Values(Transport::Pty, Transport::RawTcp, Transport::Rfc2217),
                         TransportName);

// What only a bridge has: its going away and coming back.
struct NetE2eTest : OnTransport, ::testing::WithParamInterface<Transport> {
    void SetUp() override { startOn(GetParam()); }
};

TEST_P(NetE2eTest, ABridgeThatGoesAwayMidTransferKeepsTheOldFileAndIsWaitedFor) {
    WriteFile(download + "/Sales.odb", "old\r\n");
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 0}) + "SALES"), "");
    ASSERT_EQ(ask(B({2}) + "new"), "");
    bridge->stop();
    // A lost connection is a lost port: the server says why and waits for the bridge.
    ASSERT_TRUE(kestrel->waitForOutput("waiting for " + bridge->url() + " to come back", 5000))
        << diagnostics();
    EXPECT_NE(
        kestrel->err().find("Connection closed by 127.0.0.1:" + std::to_string(bridge->port())),
        std::string::npos)
        << diagnostics();
    EXPECT_EQ(ReadFile(download + "/Sales.odb"), "old\r\n");
    EXPECT_EQ(test::FolderNames(download), std::vector<std::string>{"Sales.odb"});

    // The bridge is back on its address: so is the server, and the Organiser links again.
    ASSERT_TRUE(bridge->start()) << bridge->log();
    ASSERT_TRUE(kestrel->waitForOutput(bridge->url() + " is back", 5000)) << diagnostics();
    ASSERT_TRUE(org->link(test::kStartMs)) << diagnostics();
    EXPECT_EQ(Shape(ask("TIME")), "9999-99-99 99:99:99");
}

TEST_P(NetE2eTest, WithOnceALostBridgeEndsTheRun) {
    kestrel->signal(SIGTERM);
    ASSERT_EQ(kestrel->wait(5000), 0);
    kestrel = std::make_unique<test::KestrelProcess>(
        std::vector<std::string>{"--headless", "--once", "--device", bridge->url()}, home.path());
    ASSERT_TRUE(org->link(test::kStartMs)) << diagnostics();
    bridge->stop();
    EXPECT_EQ(kestrel->wait(5000), 2) << diagnostics();
    EXPECT_NE(kestrel->err().find("Connection closed by 127.0.0.1:"), std::string::npos)
        << diagnostics();
}

TEST_P(NetE2eTest, BytesWithoutFramesWarnAsOnACable) {
    // A wrong baud rate or PROTOCOL on the Organiser: bytes keep coming, no frame is ever whole.
    for (int i = 0; i < 45; ++i) {
        pty.write("ATZ\r\nOK\r\n\xff");
        pty.read(100);
    }
    kestrel->signal(SIGTERM);
    EXPECT_EQ(kestrel->wait(5000), 0) << diagnostics();
    EXPECT_NE(kestrel->err().find("Set PROTOCOL to PSION"), std::string::npos) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Bridges, NetE2eTest,
                         ::testing::Values(Transport::RawTcp, Transport::Rfc2217), TransportName);

}  // namespace
}  // namespace kestrel
