#include "lineproxy/frame_splitter.h"

#include <gtest/gtest.h>

#include "link/frames.h"

namespace kestrel::lineproxy {
namespace {

std::vector<Piece> FeedInSlices(const Bytes& stream, std::size_t slice) {
    FrameSplitter s;
    std::vector<Piece> all;
    for (std::size_t at = 0; at < stream.size(); at += slice) {
        for (Piece& p : s.feed(std::string_view(stream).substr(at, slice))) {
            // Plain bytes may come in several pieces; join them to compare.
            if (!p.frame && !all.empty() && !all.back().frame) {
                all.back().bytes += p.bytes;
            } else {
                all.push_back(std::move(p));
            }
        }
    }
    return all;
}

TEST(FrameSplitter, CutsFramesAndPlainBytesInOrderHoweverTheyArrive) {
    // Stuffed payload bytes that look like an end (DLE DLE ETX), a stuffed control byte
    // (CONNECT), a lone SYN and a broken-off header among the plain bytes.
    const Bytes data = BuildFrame(0x18, 2, Bytes("\x10\x03\x10", 3));
    const Bytes connect = BuildFrame(0x10, 0, {});
    const Bytes ack = BuildFrame(0x00, 5, {});
    const Bytes plain1 = "AT\r";
    const Bytes plain2 = Bytes("\x16x\x16\x10y", 5);
    const Bytes stream = plain1 + data + connect + plain2 + ack;
    for (std::size_t slice : {std::size_t{1}, std::size_t{2}, std::size_t{5}, stream.size()}) {
        const std::vector<Piece> pieces = FeedInSlices(stream, slice);
        ASSERT_EQ(pieces.size(), 5u) << "slice " << slice;
        EXPECT_FALSE(pieces[0].frame);
        EXPECT_EQ(pieces[0].bytes, plain1);
        EXPECT_TRUE(pieces[1].frame);
        EXPECT_EQ(pieces[1].bytes, data);
        EXPECT_TRUE(pieces[2].frame);
        EXPECT_EQ(pieces[2].bytes, connect);
        EXPECT_FALSE(pieces[3].frame);
        EXPECT_EQ(pieces[3].bytes, plain2);
        EXPECT_TRUE(pieces[4].frame);
        EXPECT_EQ(pieces[4].bytes, ack);
    }
}

TEST(FrameSplitter, HoldsAFrameStartUntilItEndsOrIsGivenUp) {
    const Bytes frame = BuildFrame(0x18, 1, "hello");
    FrameSplitter s;
    EXPECT_TRUE(s.feed(frame.substr(0, 6)).empty());
    EXPECT_TRUE(s.holding());
    const std::vector<Piece> given = s.flush();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_FALSE(given[0].frame);
    EXPECT_EQ(given[0].bytes, frame.substr(0, 6));
    EXPECT_FALSE(s.holding());

    // A header that never ends is passed on as plain bytes once it is too long for a frame.
    const Bytes endless = frame.substr(0, 3) + Bytes(FrameSplitter::kMaxFrame, 'z');
    const std::vector<Piece> pieces = s.feed(endless);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FALSE(pieces[0].frame);
    EXPECT_EQ(pieces[0].bytes, endless);
    EXPECT_FALSE(s.holding());
}

}  // namespace
}  // namespace kestrel::lineproxy
