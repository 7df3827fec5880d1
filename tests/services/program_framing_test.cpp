#include "services/program_framing.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(ProgramFraming, PayloadsAreLinesWithTheOrganisersBytesUnlessALineCannotHoldThem) {
    struct Case {
        std::string payload;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"hello", "hello\n"},
        {"", "\n"},
        {"A:\\NOTES \t\r\xe9\x7f", "A:\\NOTES \t\r\xe9\x7f\n"},  // a backslash inside stays
        {std::string("a\0b", 3), "\\x61\\x00b\n"},
        {"two\nlines", "\\x74wo\\x0alines\n"},
        {"\\start", "\\\\start\n"},
        {std::string("\\\x01\n\x7f\xff", 5), "\\\\\\x01\\x0a\\x7f\xff\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodePayload(c.payload), c.line) << c.payload;
}

TEST(ProgramFraming, RepliesArePlainOrInTheEscapeForm) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"Sunday", "Sunday"},
        {"C:\\x41 kept", "C:\\x41 kept"},  // plain: a backslash later on means itself
        {"\\\\x41", "\\x41"},
        {"\\x41\\x4A\\x4a", "AJJ"},
        {"\\x61\\x00\\xffz", std::string("a\0\xffz", 4)},
        {"\\\\", "\\"},
    };
    for (const Case& c : cases) {
        Result<Bytes> r = DecodeReply(c.line);
        ASSERT_TRUE(r.ok()) << c.line;
        EXPECT_EQ(*r, c.reply) << c.line;
    }
    for (const std::string bad : {"\\", "\\x4", "\\xg0", "\\q", "\\x41bc\\"}) {
        Result<Bytes> r = DecodeReply(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().description.find("escape form"), std::string::npos);
    }
}

TEST(ProgramFraming, EveryPayloadComesBackWhenAProgramEchoesItsLine) {
    Bytes all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const Bytes& payload : {all, Bytes("\\"), Bytes("\n"), Bytes(1, '\0'), Bytes("x\\")}) {
        std::string line = EncodePayload(payload);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\0'), std::string::npos);
        Result<Bytes> back = DecodeReply(line);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, payload);
    }
    // A reply of the most a frame holds, every byte escaped, fits the longest line.
    std::string longest;
    for (std::size_t i = 0; i < kMaxReplyBytes; ++i) longest += "\\x00";
    EXPECT_EQ(longest.size(), kMaxReplyLine);
    EXPECT_EQ(DecodeReply(longest)->size(), kMaxReplyBytes);
}

}  // namespace
}  // namespace kestrel
