// The network port against a listener of the test's own on the loopback address.
#include "serial/net_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "support/port_read.h"
#include "support/tcp_listener.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

using test::TcpListener;

constexpr int16_t kPort = 5;

Bytes AllByteValues() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
}

// What the event loop does for the port: waits for its descriptor, flushes while it wants to
// write, and collects what it reads, until done() or timeoutMs. False when the port failed.
bool Drive(NetPort& port, Bytes& got, const std::function<bool()>& done, int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        const short events = POLLIN | (port.wantsWritable() ? POLLOUT : 0);
        pollfd p{port.fd(), events, 0};
        poll(&p, 1, 10);
        if (port.wantsWritable() && !port.FlushOutput()) return false;
        Bytes chunk;
        if (!test::ReadInto(port, chunk, 1024)) return false;
        got += chunk;
    }
    return done();
}

bool Flushed(NetPort& port) {
    Bytes ignored;
    return Drive(port, ignored, [&] { return port.connected() && port.OutBufferCount() == 0; });
}

struct NetPortTest : ::testing::Test {
    PortMap map;
    void mapTo(const std::string& url) { ASSERT_TRUE(map.setOverride(kPort, url)); }
    std::unique_ptr<NetPort> makePort(std::function<int64_t()> now = {},
                                      NetResolver resolve = ResolveWithGetaddrinfo) {
        auto p = std::make_unique<NetPort>(map, std::move(now), std::move(resolve));
        p->setCommPort(kPort);
        return p;
    }
    // A port opened on the server's address with its connection made and accepted by the
    // server; null, the test failed, when a step fails.
    std::unique_ptr<NetPort> connectedTo(TcpListener& server, const std::string& scheme = "tcp",
                                         std::function<int64_t()> now = {}) {
        mapTo(server.url(scheme));
        auto port = makePort(std::move(now));
        if (!port->OpenPort() || !Flushed(*port) || !server.accept()) {
            ADD_FAILURE() << "no connection: " << port->error().description;
            return nullptr;
        }
        return port;
    }
};

TEST_F(NetPortTest, RawTcpCarriesEveryByteValueBothWays) {
    TcpListener server;
    mapTo(server.url());
    auto port = makePort();
    ASSERT_TRUE(port->OpenPort()) << port->error().description;
    EXPECT_TRUE(port->PortOpen());
    EXPECT_GE(port->fd(), 0);
    ASSERT_TRUE(port->Send(AllByteValues()));  // queued while the connect runs
    ASSERT_TRUE(Flushed(*port)) << port->error().description;
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.read(256), AllByteValues());

    server.write(AllByteValues());
    Bytes got;
    ASSERT_TRUE(Drive(*port, got, [&] { return got.size() >= 256; }));
    EXPECT_EQ(got, AllByteValues());

    // Raw TCP carries no modem line: DTR is set without complaint.
    EXPECT_TRUE(port->setDTREnable(false).ok());
    EXPECT_FALSE(port->DTREnable());
    port->ClosePort();
    EXPECT_EQ(port->fd(), -1);
}

TEST_F(NetPortTest, Rfc2217SetsTheLineAnswersTheServerAndEscapes) {
    TcpListener server;
    mapTo(server.url("rfc2217"));
    auto port = makePort();
    ASSERT_TRUE(port->setSettings("2400,N,8,1").ok());
    ASSERT_TRUE(port->OpenPort());
    ASSERT_TRUE(
        port->Send("A\xff"
                   "B"));
    ASSERT_TRUE(Flushed(*port));
    ASSERT_TRUE(server.accept());
    // The option requests first, then the data, escaped.
    const Bytes opening = "\xff\xfb\x00\xff\xfb\x03\xff\xfb\x2c\xff\xfd\x00\xff\xfd\x03"s;
    EXPECT_EQ(server.read(opening.size() + 4), opening +
                                                   "A\xff\xff"
                                                   "B");

    // The server agrees to the option, reports the modem lines, and sends data with an 0xFF.
    server.write("\xff\xfd\x2c\xff\xfa\x2c\x6b\x30\xff\xf0x\xff\xffy"s);
    Bytes got;
    ASSERT_TRUE(Drive(*port, got, [&] { return got.size() >= 3 && port->OutBufferCount() == 0; }));
    EXPECT_EQ(got, "x\xffy");
    const Bytes settings = server.readFor(200);
    EXPECT_EQ(settings.substr(0, 10), "\xff\xfa\x2c\x01\x00\x00\x09\x60\xff\xf0"s);  // 2400 baud
    EXPECT_NE(settings.find("\xff\xfa\x2c\x05\x08\xff\xf0"s), Bytes::npos);          // DTR on

    ASSERT_TRUE(port->setDTREnable(false).ok());
    ASSERT_TRUE(Flushed(*port));
    EXPECT_EQ(server.read(7), "\xff\xfa\x2c\x05\x09\xff\xf0"s);
}

TEST_F(NetPortTest, ARefusedConnectionFailsWithItsError) {
    mapTo("tcp://127.0.0.1:" + std::to_string(test::UnusedTcpPort()));
    auto port = makePort();
    ASSERT_TRUE(port->OpenPort());
    (void)port->Send("frame");  // on the loopback the refusal may be known here already
    Bytes got;
    EXPECT_FALSE(Drive(*port, got, [] { return false; }));
    EXPECT_EQ(port->error().errnum, ECONNREFUSED);
    EXPECT_EQ(port->error().source, "CommOpen (connect)");
    EXPECT_NE(port->error().description.find("127.0.0.1:"), std::string::npos);
    EXPECT_FALSE(port->wantsWritable());
    // Closed, the same object opens again.
    port->ClosePort();
    TcpListener server;
    mapTo(server.url());
    EXPECT_TRUE(port->OpenPort());
    EXPECT_TRUE(Flushed(*port));
}

TEST_F(NetPortTest, NamesAreResolvedOffTheCallersThread) {
    TcpListener server;
    mapTo("tcp://bridge.example:" + std::to_string(server.port()));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string asked;
    auto resolver = [&, released](const std::string& host,
                                  const std::string& service) -> Result<std::vector<NetEndpoint>> {
        asked = host + " " + service;
        released.wait_for(std::chrono::seconds(10));
        NetEndpoint e;
        auto* a = reinterpret_cast<sockaddr_in*>(&e.address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(std::stoi(service)));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        e.length = sizeof *a;
        return std::vector<NetEndpoint>{e};
    };
    auto port = makePort({}, resolver);
    ASSERT_TRUE(port->OpenPort());  // returns while the resolver still waits
    ASSERT_TRUE(port->Send("hello"));
    EXPECT_TRUE(port->wantsWritable());
    EXPECT_EQ(port->InBufferCount().value(), 0);
    pollfd p{port->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);  // nothing to wake for yet
    release.set_value();
    EXPECT_EQ(poll(&p, 1, 2000), 1);  // the answer wakes the owner's loop
    ASSERT_TRUE(Flushed(*port)) << port->error().description;
    EXPECT_EQ(asked, "bridge.example " + std::to_string(server.port()));
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.read(5), "hello");
}

TEST_F(NetPortTest, ANameThatDoesNotResolveFailsWithTheResolversText) {
    mapTo("tcp://nowhere.invalid:2000");
    auto resolver = [](const std::string& host,
                       const std::string&) -> Result<std::vector<NetEndpoint>> {
        return Error{-1, host + ": Name or service not known", "CommOpen (getaddrinfo)"};
    };
    auto port = makePort({}, resolver);
    ASSERT_TRUE(port->OpenPort());
    Bytes got;
    EXPECT_FALSE(Drive(*port, got, [] { return false; }));
    EXPECT_EQ(port->error().errnum, -1);
    EXPECT_EQ(port->error().description, "nowhere.invalid: Name or service not known");
    EXPECT_FALSE(port->InBufferCount().ok());
}

TEST_F(NetPortTest, LocalhostIsResolvedBySystem) {
    TcpListener server;
    mapTo("tcp://localhost:" + std::to_string(server.port()));
    auto port = makePort();
    ASSERT_TRUE(port->OpenPort());
    ASSERT_TRUE(port->Send("x"));
    ASSERT_TRUE(Flushed(*port)) << port->error().description;
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.read(1), "x");
}

TEST_F(NetPortTest, ConnectingGivesUpAfterFiveSeconds) {
    mapTo("tcp://slow.example:2000");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto resolver = [released](const std::string&,
                               const std::string&) -> Result<std::vector<NetEndpoint>> {
        released.wait_for(std::chrono::seconds(10));
        return Error{-1, "late", "CommOpen (getaddrinfo)"};
    };
    int64_t clock = 1000;
    auto port = makePort([&clock] { return clock; }, resolver);
    ASSERT_TRUE(port->OpenPort());
    ASSERT_TRUE(port->Send("frame"));
    clock += NetPort::kConnectLimitMs - 1;
    EXPECT_TRUE(port->FlushOutput());
    clock += 1;
    EXPECT_FALSE(port->FlushOutput());
    EXPECT_EQ(port->error().errnum, ETIMEDOUT);
    EXPECT_EQ(port->error().source, "CommOpen (connect)");
    release.set_value();
}

TEST_F(NetPortTest, TheFarEndClosingIsAReadFailureAfterItsData) {
    TcpListener server;
    auto port = connectedTo(server);
    ASSERT_TRUE(port);
    server.write("last");
    server.closeConnection();
    Bytes got;
    EXPECT_FALSE(Drive(*port, got, [] { return false; }));
    EXPECT_EQ(got, "last");
    EXPECT_EQ(port->error().errnum, ECONNRESET);
    EXPECT_EQ(port->error().description,
              "Connection closed by 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(port->InBufferCount().ok());
}

TEST_F(NetPortTest, ALineSettingTheServerRefusesIsInvalidPortSettings) {
    TcpListener server;
    auto port = connectedTo(server, "rfc2217");
    ASSERT_TRUE(port);
    server.write("\xff\xfd\x2c\xff\xfa\x2c\x65\x00\x01\xc2\x00\xff\xf0"s);  // baud set to 115200
    Bytes got;
    EXPECT_FALSE(Drive(*port, got, [] { return false; }));
    EXPECT_EQ(port->error().code, kErrBadSettings);
    EXPECT_EQ(port->error().description,
              "Invalid port settings: Baud rate 9600 refused (the server set 115200)");
}

TEST_F(NetPortTest, AQueueTheFarEndDoesNotTakeStallsOut) {
    TcpListener server;  // accepts, never reads
    int64_t clock = 0;
    auto port = connectedTo(server, "tcp", [&clock] { return clock; });
    ASSERT_TRUE(port);
    // Frames until the socket's buffer is full (it takes megabytes on the loopback address).
    const Bytes frame(256, 'x');
    for (int i = 0; i < (1 << 18) && port->OutBufferCount() == 0; ++i) {
        ASSERT_TRUE(port->Send(frame));
    }
    ASSERT_GT(port->OutBufferCount(), 0u) << "the socket took 64 MiB";
    clock += 999;
    EXPECT_TRUE(port->FlushOutput());
    clock += 1;
    EXPECT_FALSE(port->FlushOutput());
    EXPECT_EQ(port->error().errnum, ETIMEDOUT);
    EXPECT_EQ(port->error().source, "CommWrite (WriteFile)");
}

TEST_F(NetPortTest, APeerThatStopsReadingFailsAtTheQueueLimitNotOnMemory) {
    TcpListener server;  // accepts, never reads
    int64_t clock = 0;   // never moves: only the byte limit can end it
    auto port = connectedTo(server, "tcp", [&clock] { return clock; });
    ASSERT_TRUE(port);
    const Bytes frame(520, 'x');
    bool failed = false;
    for (int i = 0; i < (1 << 18) && !failed; ++i) {
        failed = !port->Send(frame);
        ASSERT_LE(port->OutBufferCount(), OutputQueue::kLimitBytes + frame.size());
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(port->error().errnum, ETIMEDOUT);
    EXPECT_EQ(port->error().source, "CommWrite (WriteFile)");
}

TEST_F(NetPortTest, ANegotiationStormGetsBoundedAnswers) {
    TcpListener server;
    auto port = connectedTo(server, "rfc2217");
    ASSERT_TRUE(port);
    Bytes storm = "\xff\xfd\x2c"s;  // agreed once
    for (int i = 0; i < 100000; ++i) storm += "\xff\xfe\x2c\xff\xfd\x2c"s;
    // One data byte after the storm: once it arrives, the port has read all of the storm (the
    // writer may finish long before, the kernel holding what the port has not read yet).
    storm += "X";
    auto writer = std::async(std::launch::async, [&] { server.write(storm); });
    Bytes got;
    EXPECT_TRUE(Drive(
        *port, got, [&] { return !got.empty(); }, 10000));
    writer.get();
    ASSERT_TRUE(Flushed(*port));
    const Bytes answers = server.readFor(200);
    EXPECT_EQ(got, "X");
    // The opening, the settings twice and two answers: some 200 bytes for 600 KB in.
    EXPECT_GT(answers.size(), 60u);
    EXPECT_LT(answers.size(), 400u);
}

TEST_F(NetPortTest, PresenceIsATrialConnectionThatNeverWaits) {
    TcpListener server;
    mapTo(server.url());
    auto port = makePort();
    bool present = false;
    for (int i = 0; i < 100 && !present; ++i) {
        present = port->DevicePresent();
        if (!present) poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(present);
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.read(1, 500), "");  // the trial connection was closed again at once
    EXPECT_FALSE(port->PortOpen());

    server.stopListening();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(port->DevicePresent());
        poll(nullptr, 0, 5);
    }
    mapTo("tcp://no-port");
    EXPECT_FALSE(port->DevicePresent());
}

TEST_F(NetPortTest, OpenAndStateErrors) {
    struct Row {
        const char* name;
        const char* map;  // nullptr: no entry (port 100 has no default device)
        int16_t port;
        const char* settings;
        ErrorCode code;
    };
    const Row rows[] = {
        {"malformed address", "tcp://no-port", kPort, "9600,N,8,1", kErrInvalidPort},
        {"number without a device", nullptr, 100, "9600,N,8,1", kErrInvalidPort},
        {"bad settings", "tcp://127.0.0.1:9", kPort, "9600,X,8,1", kErrBadSettings},
    };
    for (const Row& row : rows) {
        PortMap m;
        if (row.map) {
            ASSERT_TRUE(m.setOverride(row.port, row.map));
        }
        NetPort port(m);
        port.setCommPort(row.port);
        ASSERT_TRUE(port.setSettings(row.settings).ok());
        EXPECT_FALSE(port.OpenPort()) << row.name;
        EXPECT_EQ(port.error().code, row.code) << row.name;
        EXPECT_FALSE(port.PortOpen()) << row.name;
    }

    TcpListener server;
    mapTo(server.url());
    auto port = makePort();
    Bytes data;
    EXPECT_FALSE(port->Send("x"));
    EXPECT_EQ(port->error().code, kErrPortNotOpen);
    EXPECT_FALSE(test::ReadInto(*port, data, 10));
    EXPECT_EQ(port->error().code, kErrPortNotOpen);
    EXPECT_FALSE(port->InBufferCount().ok());
    ASSERT_TRUE(port->OpenPort());
    EXPECT_FALSE(port->OpenPort());
    EXPECT_EQ(port->error().code, kErrPortInUse);
    EXPECT_EQ(port->setSettings("1200,N,8,1").error().code, kErrSettingsOpen);
    EXPECT_EQ(port->Settings(), "9600,N,8,1");
    EXPECT_EQ(port->DevicePath(), server.url());
}

}  // namespace
}  // namespace kestrel
