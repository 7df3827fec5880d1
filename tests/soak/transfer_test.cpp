#include "soak/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "link/frames.h"
#include "link/link_host.h"
#include "support/pty_pair.h"

namespace kestrel::soak {
namespace {

TEST(MakeTransfer, FollowsTheSeedAndTheSizes) {
    TransferSizes sizes;
    sizes.minRecords = 50;
    sizes.maxRecords = 60;
    sizes.blockBytes = 1000;
    lineproxy::SeededRandom r1(5), r2(5);
    for (TransferKind kind : kAllKinds) {
        const Transfer a = MakeTransfer(kind, 3, sizes, r1);
        const Transfer b = MakeTransfer(kind, 3, sizes, r2);
        EXPECT_EQ(a.records, b.records);
        EXPECT_EQ(a.pcContent, b.pcContent);
        if (ToPc(kind)) {
            EXPECT_NE(a.oldPcContent, a.pcContent);
        }
        if (kind == TransferKind::DataToPc || kind == TransferKind::DataToOrganiser) {
            EXPECT_GE(a.records.size(), 50u);
            EXPECT_LE(a.records.size(), 60u);
            Bytes lines;
            for (const Bytes& rec : a.records) {
                EXPECT_EQ(rec.find_first_of("\r\n"), Bytes::npos);
                EXPECT_LE(rec.size(), 255u);
                lines += rec + "\r\n";
            }
            EXPECT_EQ(a.pcContent, lines);
            EXPECT_EQ(a.pcName.substr(a.pcName.size() - 4), ".odb");
        } else {
            EXPECT_EQ(a.block.size(), 1000u);
            Bytes joined;
            for (const Bytes& piece : a.records) {
                EXPECT_LE(piece.size(), 255u);
                joined += piece;
            }
            EXPECT_EQ(joined, a.block);
            EXPECT_EQ(a.pcContent, Bytes("ORG\x03\xe8\x82", 6) + a.block);
            EXPECT_EQ(a.pcName.substr(a.pcName.size() - 4), ".ob2");
        }
    }
}

TEST(JudgePcFile, TellsAFineFileFromACorruptOneAndALostOldOne) {
    Transfer up;
    up.kind = TransferKind::DataToPc;
    up.pcContent = "new\r\n";
    up.oldPcContent = "old\r\n";
    Transfer down;
    down.kind = TransferKind::DataToOrganiser;
    down.pcContent = "kept\r\n";
    const std::optional<Bytes> none;
    struct Case {
        const Transfer& t;
        bool completed;
        std::optional<Bytes> file;
        FileVerdict verdict;
    } cases[] = {
        {up, true, Bytes("new\r\n"), FileVerdict::Fine},
        {up, true, Bytes("new\r\nnew\r\n"), FileVerdict::Corrupt},
        {up, true, Bytes("old\r\n"), FileVerdict::Corrupt},
        {up, true, none, FileVerdict::Missing},
        {up, false, Bytes("old\r\n"), FileVerdict::Fine},
        {up, false, Bytes("new\r\n"), FileVerdict::Fine},  // only the last reply was lost
        {up, false, Bytes("ne"), FileVerdict::OldFileLost},
        {up, false, none, FileVerdict::OldFileLost},
        {down, true, Bytes("kept\r\n"), FileVerdict::Fine},
        {down, false, Bytes("kept\r\n"), FileVerdict::Fine},
        {down, false, Bytes(""), FileVerdict::OldFileLost},
        {down, true, none, FileVerdict::OldFileLost},
    };
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(JudgePcFile(c.t, c.completed, c.file), c.verdict) << "case " << i;
        ++i;
    }
}

// A stand-in for the server on the slave end: acknowledges every DATA frame and answers it with
// what `answer` returns (a DATA payload, or a DISCON when it starts with '!').
class ScriptedServer {
  public:
    ScriptedServer(const std::string& path, std::function<Bytes(const Bytes&)> answer)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)),
          answer_(std::move(answer)),
          thread_([this] { run(); }) {}
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    void send(int type, int seq, const Bytes& payload) {
        const Bytes f = BuildFrame(type, seq, payload);
        (void)!::write(fd_, f.data(), f.size());
    }
    void run() {
        Bytes rx;
        int seq = 1;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) rx.append(buf, static_cast<std::size_t>(n));
            while (const std::size_t len = CutFrame(rx)) {
                FrameFields f;
                const bool ok =
                    ValidateFrame(std::string_view(rx).substr(0, len), f) == FrameCheck::Ok;
                rx.erase(0, len);
                if (!ok) continue;
                if (f.type == kFrameConnect) {
                    send(kFrameAck, 0, {});
                    seq = 1;
                } else if (f.type == kFrameData) {
                    send(kFrameAck, f.seq, {});
                    const Bytes reply = answer_(f.payload);
                    if (!reply.empty() && reply[0] == '!') {
                        send(kFrameDiscon, 0, reply.substr(1));
                    } else {
                        send(kFrameData, seq, reply);
                        seq = (seq + 1) % 8;
                    }
                }
            }
        }
    }
    int fd_;
    std::function<Bytes(const Bytes&)> answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Transfer Download(std::vector<Bytes> records) {
    Transfer t;
    t.kind = TransferKind::DataToOrganiser;
    t.organiserName = "DDN1";
    t.records = std::move(records);
    return t;
}

TEST(RunAttempt, ARecordThatArrivesChangedIsCorruptThoughTheOrganiserCompletes) {
    test::PtyPair pty;
    int reads = 0;
    ScriptedServer server(pty.slavePath(), [&reads](const Bytes& request) -> Bytes {
        if (request[0] != 3) return {};
        ++reads;
        if (reads == 1) return "alpha";
        if (reads == 2) return "bravx";
        return Bytes("!\xee", 2);  // end of file
    });
    sim::SimOrganiser org(pty.master());
    const Attempt a = RunAttempt(org, Download({"alpha", "bravo"}), OrganiserTiming{2000, 2000});
    EXPECT_EQ(a.outcome, Outcome::Completed);
    EXPECT_TRUE(a.corruptData);
}

TEST(RunAttempt, ADisconEndsTheAttemptWithItsReasonAndStep) {
    test::PtyPair pty;
    ScriptedServer server(pty.slavePath(), [](const Bytes& request) -> Bytes {
        if (request[0] == 0) return Bytes("!\xbd", 2);  // OPEN: file not found
        return {};
    });
    sim::SimOrganiser org(pty.master());
    const Attempt a = RunAttempt(org, Download({"alpha"}), OrganiserTiming{2000, 2000});
    EXPECT_EQ(a.outcome, Outcome::Discon);
    EXPECT_EQ(a.reason, 189);
    EXPECT_EQ(a.step, "OPEN");
    EXPECT_FALSE(a.corruptData);
    EXPECT_EQ(a.cause(), "DISCON 189 at OPEN");
}

TEST(RunAttempt, AReplyAnUploadCannotHaveIsWrongAndCorrupt) {
    test::PtyPair pty;
    ScriptedServer server(pty.slavePath(), [](const Bytes& request) -> Bytes {
        return request[0] == 2 ? "stale record" : "";  // WRITE answered with data
    });
    sim::SimOrganiser org(pty.master());
    Transfer t;
    t.kind = TransferKind::BlockToPc;
    t.organiserName = "BUP1";
    t.records = {"piece"};
    const Attempt a = RunAttempt(org, t, OrganiserTiming{2000, 2000});
    EXPECT_EQ(a.outcome, Outcome::WrongReply);
    EXPECT_EQ(a.step, "WRITE");
    EXPECT_EQ(a.stepIndex, 1);
    EXPECT_TRUE(a.corruptData);
}

}  // namespace
}  // namespace kestrel::soak
