// FTRAN behind the real link engine and dispatcher, on a fake port and a fake clock: every way
// the link can break off a file being written leaves the old file as it was, while the
// Organiser's moving on to its next file stores it.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "link/frames.h"
#include "link/plp_engine.h"
#include "platform/fake_event_loop.h"
#include "services/dispatcher.h"
#include "services/ftran_service.h"
#include "services_test_util.h"
#include "support/fake_link_host.h"
#include "support/fake_port.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::B;
using test::Cmd;
using test::ReadFile;
using test::WriteFile;

// The services' frames go to the engine, as in the program.
struct EngineServiceHost final : test::FakeServiceHost {
    PlpEngine* engine = nullptr;
    void SendFrame(FrameType type, const Bytes& payload) override {
        engine->SendFrame(type, payload);
    }
};

struct FtranOverLink : ::testing::Test {
    test::TempDir dir;
    FakeEventLoop loop;
    test::FakePort port;
    test::FakeLinkHost window{loop, port};
    NullTrace trace;
    EngineServiceHost host;
    Dispatcher dispatcher{host};
    TransferFile file;
    FtranService ftran{host, file};
    PlpEngine engine{window, dispatcher, trace};
    int orgSeq = 2;  // the sequence number of the Organiser's last DATA

    void SetUp() override {
        host.downloadPath = dir.path();
        host.engine = &engine;
        dispatcher.addService("FTRAN", ftran);
        window.connect([this] { return static_cast<int>(engine.PLP_onComTimer()); },
                       [this] { engine.PLP_onTimeout(); });
        ASSERT_EQ(engine.PLP_start(port, window.plpTimer()), PortResult::Free);
        peer(BuildFrame(kFrameAck, orgSeq, {}));  // the Organiser takes the server's CONNECT
        (void)port.takeWrites();
    }
    void peer(const Bytes& frame) {
        port.feed(frame);
        loop.advance(20);
    }
    // The frames the server wrote since the last call.
    std::vector<FrameFields> sent() {
        std::vector<FrameFields> out;
        for (const Bytes& w : port.takeWrites()) {
            FrameFields f;
            EXPECT_EQ(ValidateFrame(w, f), FrameCheck::Ok);
            out.push_back(f);
        }
        return out;
    }
    // The Organiser sends DATA; returns the server's answer to it (after the ACK) and, when
    // acknowledge is set, acknowledges a DATA answer.
    FrameFields ask(const Bytes& payload, bool acknowledge = true) {
        orgSeq = (orgSeq + 1) % 8;
        peer(BuildFrame(kFrameData, orgSeq, payload));
        const std::vector<FrameFields> frames = sent();
        EXPECT_GE(frames.size(), 2u);
        if (frames.size() < 2) return {};
        EXPECT_EQ(frames[0].type, kFrameAck);
        if (acknowledge && frames[1].type == kFrameData)
            peer(BuildFrame(kFrameAck, frames[1].seq, {}));
        return frames[1];
    }
    void expectData(const Bytes& payload, const FrameFields& f) {
        EXPECT_EQ(f.type, kFrameData);
        EXPECT_EQ(f.payload, payload);
    }
    // FTRAN, an OPEN for writing and one WRITE, all answered; the WRITE's answer is left
    // unacknowledged when told so.
    void startWriting(int mode, bool acknowledgeWrite = true) {
        expectData({}, ask("FTRAN"));
        expectData({}, ask(Cmd(0, {mode, 0}, "SALES")));
        expectData({}, ask(Cmd(2, {}, "new"), acknowledgeWrite));
    }
};

struct BreakOff {
    const char* what;
    bool silentOrganiser;  // the Organiser does not acknowledge the WRITE's answer
    std::function<void(FtranOverLink&)> breakOff;
};
void PrintTo(const BreakOff& b, std::ostream* os) {
    *os << b.what;
}

class FtranBreakOffs : public FtranOverLink,
                       public ::testing::WithParamInterface<std::tuple<BreakOff, int>> {};

TEST_P(FtranBreakOffs, KeepTheOldFileAndLeaveNoNewOne) {
    const auto& [breakOff, mode] = GetParam();
    const bool existing = mode != 3;
    if (existing) WriteFile(dir.file("Sales.odb"), "old\r\n");
    startWriting(mode, !breakOff.silentOrganiser);
    breakOff.breakOff(*this);
    EXPECT_TRUE(dispatcher.session().CurrentService.empty());
    EXPECT_FALSE(file.IsOpen());
    if (existing) {
        EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "old\r\n");
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Sales.odb"});
    } else {
        EXPECT_TRUE(test::FolderNames(dir.path()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, FtranBreakOffs,
    ::testing::Combine(
        ::testing::Values(
            BreakOff{"resends used up", true,
                     [](FtranOverLink& t) {
                         // The WRITE's answer is never acknowledged.
                         t.loop.advance(6 * kLinkRequestMs + 10 * kResendBackoffMs);
                         EXPECT_EQ(t.window.errorMsgs.back(), "Too many send errors!");
                     }},
            BreakOff{"port lost", false,
                     [](FtranOverLink& t) {
                         t.port.failReads(5, "Access is denied.");
                         t.peer(BuildFrame(kFrameData, (t.orgSeq + 1) % 8, Cmd(2, {}, "more")));
                         EXPECT_EQ(t.window.state(), WindowState::CommError);
                         t.engine.PLP_stop();  // what the window does on its next tick
                     }},
            BreakOff{"new CONNECT mid-request", false,
                     [](FtranOverLink& t) { t.peer(BuildFrame(kFrameConnect, 0, {})); }},
            BreakOff{"Organiser's DISCON", false,
                     [](FtranOverLink& t) { t.peer(BuildFrame(kFrameDiscon, 0, B({0}))); }}),
        ::testing::Values(1, 2, 3, 4)),
    [](const ::testing::TestParamInfo<std::tuple<BreakOff, int>>& info) {
        std::string name = std::get<0>(info.param).what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name + "_mode" + std::to_string(std::get<1>(info.param));
    });

TEST_F(FtranOverLink, AWriteFailureKeepsTheOldFile) {
    WriteFile(dir.file("Sales.odb"), "old\r\n");
    file.writeFunction = &test::DiskFullWrite;
    expectData({}, ask("FTRAN"));
    expectData({}, ask(Cmd(0, {1, 0}, "SALES")));
    const FrameFields answer = ask(Cmd(2, {}, "new"));
    EXPECT_EQ(answer.type, kFrameDiscon);
    EXPECT_EQ(answer.payload, B({186}));
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "old\r\n");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"Sales.odb"});
}

TEST_F(FtranOverLink, TheNextOpenStoresTheFile) {
    WriteFile(dir.file("Sales.odb"), "old\r\n");
    WriteFile(dir.file("Other.odb"), "other\r\n");
    startWriting(1);
    expectData({}, ask(Cmd(0, {0, 0}, "OTHER")));
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "new\r\n");
    // The Organiser drops the link after reading: the stored file stays.
    expectData("other", ask(Cmd(3, {255})));
    peer(BuildFrame(kFrameDiscon, 0, B({0})));
    EXPECT_EQ(ReadFile(dir.file("Sales.odb")), "new\r\n");
    EXPECT_EQ(host.stats[3], 0);
}

}  // namespace
}  // namespace kestrel
