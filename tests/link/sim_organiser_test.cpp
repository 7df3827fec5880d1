// The simulated Organiser against a hand-driven "server" on the slave end of a pseudo-terminal.
#include "simorg/sim_organiser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "link/frames.h"
#include "link/link_host.h"
#include "support/pty_pair.h"

namespace kestrel {
namespace {

using sim::Reply;
using sim::SimOrganiser;

class Server {
  public:
    explicit Server(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~Server() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(int type, int seq, const Bytes& payload = {}) {
        const Bytes f = BuildFrame(type, seq, payload);
        ASSERT_EQ(::write(fd_, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    // The next frame from the simulator, waiting at most about 10 ms per round.
    FrameFields next(int rounds = 200, bool required = true) {
        for (int guard = 0; guard < rounds; ++guard) {
            if (const std::size_t len = CutFrame(rx_); len > 0) {
                FrameFields f;
                EXPECT_EQ(ValidateFrame(std::string_view(rx_).substr(0, len), f), FrameCheck::Ok);
                rx_.erase(0, len);
                return f;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) rx_.append(buf, static_cast<std::size_t>(n));
        }
        if (required) ADD_FAILURE() << "no frame from the simulator";
        FrameFields none;
        none.type = -1;
        return none;
    }

  private:
    int fd_;
    Bytes rx_;
};

TEST(SimOrganiser, AcknowledgesResendsButDeliversOnceAndSeesLinkLoss) {
    test::PtyPair pty;
    Server server(pty.slavePath());
    ASSERT_TRUE(server.ok());
    SimOrganiser org(pty.master());

    std::thread answer([&] { (void)org.acceptLink(2000); });
    // Keep asking until the simulator has answered (it drops CONNECTs it saw before waiting).
    FrameFields f;
    for (int i = 0; i < 100; ++i) {
        server.send(kFrameConnect, 3);
        f = server.next(5, false);
        if (f.type == kFrameAck) break;
    }
    answer.join();
    ASSERT_TRUE(org.linked());
    EXPECT_EQ(f.type, kFrameAck);
    EXPECT_EQ(f.seq, 3);
    EXPECT_EQ(org.sendSeq(), 4);  // after ACK 3 the Organiser's next DATA carries 4

    server.send(kFrameData, 1, "A");
    server.send(kFrameData, 1, "A");  // a resend
    server.send(kFrameData, 2, "B");
    Reply r1 = org.receive(1000);
    Reply r2 = org.receive(1000);
    EXPECT_EQ(r1.kind, Reply::Data);
    EXPECT_EQ(r1.payload, "A");
    EXPECT_EQ(r2.payload, "B");
    std::vector<int> acks;
    for (int i = 0; i < 3; ++i) acks.push_back(server.next().seq);
    EXPECT_EQ(acks, (std::vector<int>{1, 1, 2}));

    server.send(kFrameConnect, 0);  // the server dropped the link
    EXPECT_EQ(org.receive(1000).kind, Reply::LinkLost);
    EXPECT_FALSE(org.linked());
    EXPECT_EQ(org.receive(50).kind, Reply::Timeout);
}

TEST(SimOrganiser, AReplyWithoutAckStillMovesTheSequenceOn) {
    test::PtyPair pty;
    Server server(pty.slavePath());
    ASSERT_TRUE(server.ok());
    SimOrganiser org(pty.master());
    org.setResendPolicy(50, 1);

    std::thread linker([&] { (void)org.link(2000); });
    ASSERT_EQ(server.next().type, kFrameConnect);
    server.send(kFrameAck, 0);
    linker.join();
    ASSERT_TRUE(org.linked());

    // The server accepts DATA 1 but its ACK is lost: only the reply arrives.
    std::thread asker([&] {
        const Reply r = org.request("FTRAN", 1000);
        EXPECT_EQ(r.kind, Reply::Data);
        EXPECT_EQ(r.payload, "");
    });
    FrameFields f = server.next();
    ASSERT_EQ(f.type, kFrameData);
    EXPECT_EQ(f.seq, 1);
    server.send(kFrameData, 1, "");
    asker.join();
    EXPECT_EQ(org.sendSeq(), 2);

    std::thread next([&] { (void)org.send("more", 300); });
    for (f = server.next(); f.type != kFrameData || f.payload != "more";) f = server.next();
    EXPECT_EQ(f.seq, 2);
    server.send(kFrameAck, 2);
    next.join();
}

TEST(SimOrganiser, TakesOnlyTheAckOfItsConnectForTheLink) {
    test::PtyPair pty;
    Server server(pty.slavePath());
    ASSERT_TRUE(server.ok());
    SimOrganiser org(pty.master());

    // A late ACK of an older DATA frame is no answer to the link request.
    std::thread stale([&] { EXPECT_FALSE(org.link(300)); });
    ASSERT_EQ(server.next().type, kFrameConnect);
    server.send(kFrameAck, 5);
    stale.join();
    EXPECT_FALSE(org.linked());

    std::thread linker([&] { EXPECT_TRUE(org.link(2000)); });
    ASSERT_EQ(server.next().type, kFrameConnect);
    server.send(kFrameAck, 0);
    linker.join();
    EXPECT_TRUE(org.linked());
}

}  // namespace
}  // namespace kestrel
