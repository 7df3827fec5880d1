#include "services/boot_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/reason_codes.h"
#include "services_test_util.h"
#include "support/fake_service_host.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::B;
using test::FakeServiceHost;
using test::TempDir;
using test::WriteFile;

// A boot file: code, relocation offsets, and both checksums as the format defines them.
Bytes BootFile(const Bytes& code, const std::vector<int>& relocs) {
    Bytes relocBytes;
    for (int r : relocs) relocBytes += BytesFromWord(static_cast<uint32_t>(r));
    return BytesFromWord(static_cast<uint32_t>(code.size())) + code + BootChecksum(code, false) +
           BytesFromWord(static_cast<uint32_t>(relocs.size())) + relocBytes +
           BootChecksum(relocBytes, true);
}

struct BootTest : ::testing::Test {
    TempDir dir;
    FakeServiceHost host;
    TransferFile file;
    BootService boot{host, file};

    void SetUp() override {
        host.downloadPath = dir.path();
        ASSERT_EQ(send(kEventStart, "BOOT"), kEventStart);
        ASSERT_EQ(host.last(), FakeServiceHost::Data());
        EXPECT_EQ(boot.session().BootPhase, 1);
    }
    int send(int event, const Bytes& data = {}) {
        boot.Handle(event, data);
        return event;
    }
    int data(const Bytes& payload) { return send(kEventData, payload); }
};

TEST(BootChecksum, SumsBytesOrWordsModulo65536) {
    EXPECT_EQ(BootChecksum(B({1, 2, 3}), false), B({0, 6}));
    EXPECT_EQ(BootChecksum(Bytes(300, '\xff'), false), BytesFromWord(300 * 255));
    EXPECT_EQ(BootChecksum(B({0xff, 0xff, 0, 2}), true), B({0, 1}));
    EXPECT_EQ(BootChecksum({}, true), B({0, 0}));
}

TEST(Words, BigEndianAndWrapping) {
    EXPECT_EQ(WordFromBytes(B({0x12, 0x34})), 0x1234);
    EXPECT_EQ(WordFromBytes(B({0x12})), 0x1200);
    EXPECT_EQ(WordFromBytes({}), 0);
    EXPECT_EQ(BytesFromWord(0x1234), B({0x12, 0x34}));
    EXPECT_EQ(BytesFromWord(0x10005), B({0x00, 0x05}));
}

TEST_F(BootTest, ThreeBytesWithoutRelocation) {
    WriteFile(dir.file("Code.bin"), B({0, 3, 1, 2, 3, 0, 6, 0, 0, 0, 0}));
    ASSERT_EQ(data("CODE"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0, 3})));
    EXPECT_EQ(host.currentState, WindowState::SendCode);
    EXPECT_EQ(host.currentFile, dir.file("Code.bin"));
    EXPECT_EQ(host.stats[1], 4);
    ASSERT_EQ(data(B({0x12, 0x34})), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x12, 0x34, 1, 2, 3})));
    EXPECT_EQ(data("next"), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(0));
    EXPECT_EQ(boot.session().BootPhase, 0);
    EXPECT_EQ(host.stats[2], 3);
}

TEST_F(BootTest, RelocatesToTheLoadAddress) {
    WriteFile(dir.file("Reloc.bin"), B({0, 4, 0, 0x10, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0}));
    ASSERT_EQ(data("RELOC"), kEventData);
    ASSERT_EQ(data(B({0x20, 0x00})), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x20, 0x00, 0x20, 0x10, 0, 0})));
}

TEST_F(BootTest, RelocationAndAddressesWrapModulo65536) {
    WriteFile(dir.file("Wrap.bin"), BootFile(B({0xf0, 0x00}) + Bytes(250, 'x'), {0}));
    ASSERT_EQ(data("WRAP"), kEventData);
    ASSERT_EQ(data(B({0xff, 0x00})), kEventData);
    EXPECT_EQ(host.last().payload.substr(0, 4), B({0xff, 0x00, 0xef, 0x00}));
    ASSERT_EQ(data("next"), kEventData);
    EXPECT_EQ(host.last().payload.substr(0, 2), B({0xff, 0xc8}));
    EXPECT_EQ(data("next"), kEventAbort);
}

TEST_F(BootTest, LongCodeGoesInBlocksOf200) {
    Bytes code;
    for (int i = 0; i < 450; ++i) code += static_cast<char>(i);
    WriteFile(dir.file("Long.bin"), BootFile(code, {0, 300}));
    ASSERT_EQ(data("LONG"), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x01, 0xc2})));
    ASSERT_EQ(data(B({0x10, 0x00})), kEventData);
    Bytes relocated = code;
    relocated.replace(0, 2, BytesFromWord(0x1000 + WordFromBytes(code.substr(0, 2))));
    relocated.replace(300, 2, BytesFromWord(0x1000 + WordFromBytes(code.substr(300, 2))));
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x10, 0x00}) + relocated.substr(0, 200)));
    ASSERT_EQ(data({}), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x10, 0xc8}) + relocated.substr(200, 200)));
    ASSERT_EQ(data({}), kEventData);
    EXPECT_EQ(host.last(), FakeServiceHost::Data(B({0x11, 0x90}) + relocated.substr(400)));
    EXPECT_EQ(data({}), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(0));
    EXPECT_EQ(host.stats[2], 450);
}

TEST_F(BootTest, AcknowledgementsSendNothing) {
    WriteFile(dir.file("Code.bin"), BootFile("abc", {}));
    ASSERT_EQ(data("CODE"), kEventData);
    const std::size_t frames = host.frames.size();
    EXPECT_EQ(send(kEventAcked), kEventAcked);
    EXPECT_EQ(host.frames.size(), frames);
}

TEST_F(BootTest, BadFilesAndMessages) {
    const Bytes good = BootFile(B({1, 2, 3, 4}), {2});
    Bytes badCode = good;
    badCode[6] = 9;  // code checksum high byte
    Bytes badReloc = good;
    badReloc[badReloc.size() - 1] = 9;
    struct Case {
        const char* what;
        Bytes content;
        int reason;
    } cases[] = {
        {"wrong code checksum", badCode, kReasonNotAllowed},
        {"wrong relocation checksum", badReloc, kReasonNotAllowed},
        {"shorter than its lengths", good.substr(0, 5), kReasonNotAllowed},
        {"cut in the relocations", good.substr(0, good.size() - 3), kReasonNotAllowed},
        {"empty", Bytes{}, kReasonNotAllowed},
        {"one byte", B({0}), kReasonNotAllowed},
        {"length claims more than there is", B({0xff, 0xff, 1, 2}), kReasonNotAllowed},
        {"relocation outside the code", BootFile(B({1, 2, 3, 4}), {3}), kReasonNotAllowed},
    };
    for (const Case& c : cases) {
        WriteFile(dir.file("Bad.bin"), c.content);
        EXPECT_EQ(data("BAD"), kEventAbort) << c.what;
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(c.reason)) << c.what;
        EXPECT_EQ(boot.session().BootPhase, 0) << c.what;
        // Refused, as the journal records it.
        ASSERT_FALSE(host.refused.empty());
        EXPECT_EQ(host.refused.back().first.name, "BAD");
        EXPECT_EQ(host.refused.back().first.path, dir.file("Bad.bin"));
        EXPECT_EQ(host.refused.back().first.direction, Direction::Sent);
        EXPECT_EQ(host.refused.back().second, c.reason);
        ASSERT_EQ(send(kEventStart, "BOOT"), kEventStart);
    }
}

TEST_F(BootTest, MissingOrUnusableNames) {
    std::filesystem::create_directory(dir.file("Folder.bin"));
    for (const Bytes& name :
         {Bytes("NONE"), Bytes("FOLDER"), Bytes("*"), Bytes(""), Bytes("..\\UP"), Bytes("A\x02")}) {
        EXPECT_EQ(data(name), kEventAbort) << name;
        EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonNotFound)) << name;
        ASSERT_FALSE(host.refused.empty());
        EXPECT_EQ(host.refused.back().first.name, name);
        ASSERT_EQ(send(kEventStart, "BOOT"), kEventStart);
    }
    EXPECT_EQ(host.refused.size(), 6u);
}

TEST_F(BootTest, ShortAddressGives190) {
    WriteFile(dir.file("Code.bin"), BootFile("abc", {}));
    ASSERT_EQ(data("CODE"), kEventData);
    EXPECT_EQ(data(B({0x12})), kEventAbort);
    EXPECT_EQ(host.last(), FakeServiceHost::Discon(kReasonBadRequest));
}

TEST_F(BootTest, LinkLossReturnsToIdle) {
    WriteFile(dir.file("Code.bin"), BootFile("abc", {}));
    ASSERT_EQ(data("CODE"), kEventData);
    EXPECT_EQ(send(kEventAbort), kEventAbort);
    EXPECT_EQ(boot.session().BootPhase, 0);
    EXPECT_TRUE(boot.session().BootCode.empty());
}

}  // namespace
}  // namespace kestrel
