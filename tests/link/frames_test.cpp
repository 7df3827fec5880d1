// Frames on the wire: check value, stuffing, building, cutting and validating.
#include "link/frames.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "link/link_host.h"

namespace kestrel {
namespace {

Bytes Hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<char>(x));
    return b;
}

// The check value (CRC-16 with the reflected polynomial 0xA001, low byte first on the wire): the
// standard check string, and every single byte against a bit-by-bit reckoning, so that any wrong
// entry of the table shows.
TEST(CheckValue, KnownStringsAndEveryTableEntry) {
    EXPECT_EQ(calc_CRC("123456789"), Hex({0x3D, 0xBB}));
    EXPECT_EQ(calc_CRC("abc"), Hex({0x38, 0x97}));
    for (int b = 0; b < 256; ++b) {
        unsigned crc = static_cast<unsigned>(b);
        for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        EXPECT_EQ(calc_CRC(Bytes(1, static_cast<char>(b))),
                  Hex({static_cast<int>(crc & 0xFF), static_cast<int>(crc >> 8)}))
            << b;
    }
}

TEST(Stuffing, DoublesEveryDleAndUndoes) {
    const Bytes body = Hex({0x01, 0x10, 0x10, 0x03, 0x00, 0xFF, 0x10});
    EXPECT_EQ(PLP_stuff(body), Hex({0x01, 0x10, 0x10, 0x10, 0x10, 0x03, 0x00, 0xFF, 0x10, 0x10}));
    EXPECT_EQ(PLP_unstuff(PLP_stuff(body)), body);
    // After a DLE the next byte is skipped whatever it is; a trailing lone DLE is kept.
    EXPECT_EQ(PLP_unstuff(Hex({0x10, 0x41, 0x42, 0x10})), Hex({0x10, 0x42, 0x10}));
}

// Every frame of the protocol's examples: built, found, cut, validated.
struct WireExample {
    const char* name;
    int type;
    int seq;
    Bytes payload;
    Bytes wire;
    std::size_t end;  // PLP_findEnd
    Bytes decodedPayload;
};

TEST(FrameExamples, BuildFindCutValidate) {
    const std::vector<WireExample> rows = {
        {"ack0", kFrameAck, 0, "", Hex({0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90}), 6,
         ""},
        {"ack3", kFrameAck, 3, "", Hex({0x16, 0x10, 0x02, 0x01, 0x03, 0x10, 0x03, 0x41, 0x91}), 6,
         ""},
        {"connect", kFrameConnect, 0, "",
         Hex({0x16, 0x10, 0x02, 0x01, 0x10, 0x10, 0x10, 0x03, 0x00, 0x5C}), 7, ""},
        {"discon empty", kFrameDiscon, 0, "",
         Hex({0x16, 0x10, 0x02, 0x01, 0x08, 0x00, 0x10, 0x03, 0x56, 0x00}), 7, Hex({0x00})},
        {"data1 AB", kFrameData, 1, "AB",
         Hex({0x16, 0x10, 0x02, 0x01, 0x19, 0x41, 0x42, 0x10, 0x03, 0x60, 0x5A}), 8, "AB"},
        {"data2 DLE ETX", kFrameData, 2, Hex({0x10, 0x03}),
         Hex({0x16, 0x10, 0x02, 0x01, 0x1A, 0x10, 0x10, 0x03, 0x10, 0x03, 0x6D, 0xFA}), 9,
         Hex({0x10, 0x03})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BuildFrame(r.type, r.seq, r.payload), r.wire);
        EXPECT_EQ(PLP_findEnd(r.wire), r.end);
        // One check byte missing: not complete yet.
        EXPECT_EQ(PLP_findEnd(r.wire.substr(0, r.wire.size() - 1)), 0u);
        Bytes rx = "junk" + r.wire;
        ASSERT_EQ(CutFrame(rx), r.wire.size());
        EXPECT_EQ(rx, r.wire);
        FrameFields f;
        ASSERT_EQ(ValidateFrame(r.wire, f), FrameCheck::Ok);
        EXPECT_EQ(f.type, r.type);
        EXPECT_EQ(f.seq, r.seq);
        EXPECT_EQ(f.payload, r.decodedPayload);
    }
}

TEST(FrameBuilding, EveryByteValueAndUnknownTypes) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const Bytes frame = BuildFrame(kFrameData, 5, all);
    Bytes rx = frame;
    ASSERT_EQ(CutFrame(rx), frame.size());
    FrameFields f;
    ASSERT_EQ(ValidateFrame(frame, f), FrameCheck::Ok);
    EXPECT_EQ(f.payload, all);
    EXPECT_EQ(f.seq, 5);
    // A DISCON with a reason keeps it; an unknown type value goes out as its own control byte.
    EXPECT_EQ(BuildFrame(kFrameDiscon, 0, "\xC0")[4], '\x08');
    EXPECT_EQ(BuildFrame(kFrameDiscon, 0, "\xC0")[5], '\xC0');
    EXPECT_EQ(BuildFrame(0x05, 0, "")[4], '\x05');
}

TEST(FrameValidation, RejectsDamage) {
    const Bytes good = BuildFrame(kFrameData, 1, "AB");
    Bytes badCheck = good;
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    Bytes badPayload = good;
    badPayload[5] = 'X';
    struct Row {
        const char* name;
        Bytes frame;
        FrameCheck want;
    };
    const std::vector<Row> rows = {
        {"empty body", Hex({0x16, 0x10, 0x02, 0x10, 0x03, 0x00, 0x00}), FrameCheck::TooShort},
        {"one body byte", Hex({0x16, 0x10, 0x02, 0x01, 0x10, 0x03, 0x00, 0x00}),
         FrameCheck::TooShort},
        {"check value", badCheck, FrameCheck::BadCheckValue},
        {"payload byte", badPayload, FrameCheck::BadCheckValue},
        {"unknown type", BuildFrame(0x20, 0, ""), FrameCheck::BadType},
        {"type 0x09", BuildFrame(0x09, 0, ""), FrameCheck::Ok},  // DISCON seq 1: a known type
        {"short", Hex({0x16, 0x10, 0x02}), FrameCheck::TooShort},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FrameFields f;
        EXPECT_EQ(ValidateFrame(r.frame, f), r.want);
    }
    // Body byte 1 is not examined.
    Bytes body = Hex({0x7F, 0x19, 'A'});
    Bytes odd = Hex({0x16, 0x10, 0x02}) + PLP_stuff(body) + Hex({0x10, 0x03}) + calc_CRC(body);
    FrameFields f;
    EXPECT_EQ(ValidateFrame(odd, f), FrameCheck::Ok);
}

TEST(FrameCutting, BufferRules) {
    // No header: only the last two bytes stay.
    Bytes rx = "garbage\x16\x10";
    EXPECT_EQ(CutFrame(rx), 0u);
    EXPECT_EQ(rx, "\x16\x10");
    // The header completes in the next read.
    rx += "\x02";
    const Bytes ack = BuildFrame(kFrameAck, 0, "");
    rx += ack.substr(3);
    EXPECT_EQ(CutFrame(rx), ack.size());
    // Short buffers are kept whole.
    Bytes one = "x";
    EXPECT_EQ(CutFrame(one), 0u);
    EXPECT_EQ(one, "x");
    // Two frames in one read come out in order.
    const Bytes a = BuildFrame(kFrameData, 1, "one"), b = BuildFrame(kFrameData, 2, "two");
    rx = a + b;
    ASSERT_EQ(CutFrame(rx), a.size());
    rx.erase(0, a.size());
    ASSERT_EQ(CutFrame(rx), b.size());
    EXPECT_EQ(rx, b);
}

// Bytes that come one read at a time (a byte per wake-up on a slow line) are cut exactly as a
// whole read is, with the search going on from where it stopped: payload DLE ETX pairs, DLE runs
// split across reads, junk and a second frame behind the first.
TEST(FrameCutting, ByteByByteCutsWhatAWholeReadCuts) {
    const Bytes stuffed = BuildFrame(kFrameData, 3, Hex({0x10, 0x03, 0x10, 0x10, 0x03, 0x41}));
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
        return BuildFrame(kFrameData, 4, b);
    }();
    const Bytes ack = BuildFrame(kFrameAck, 2, "");
    const Bytes stream = "junk\x16" + stuffed + "\x10\x03" + all + ack;
    std::vector<Bytes> whole;
    Bytes rx = stream;
    while (const std::size_t n = CutFrame(rx)) {
        whole.push_back(rx.substr(0, n));
        rx.erase(0, n);
    }
    ASSERT_EQ(whole, (std::vector<Bytes>{stuffed, all, ack}));

    std::vector<Bytes> bytewise;
    Bytes grow;
    std::size_t scanned = 0;
    for (const char c : stream) {
        grow.push_back(c);
        while (const std::size_t n = CutFrame(grow, scanned)) {
            bytewise.push_back(grow.substr(0, n));
            grow.erase(0, n);
            EXPECT_EQ(scanned, 0u);
        }
        EXPECT_LE(scanned, grow.size());
    }
    EXPECT_EQ(bytewise, whole);
}

TEST(FrameCutting, EvenDleRunBeforeEtxIsPayload) {
    // Payload DLE DLE ETX stuffs to DLE DLE DLE DLE ETX: not the end of the frame.
    const Bytes payloads[] = {Hex({0x10, 0x10, 0x03}), Hex({0x10, 0x10, 0x10, 0x03, 0x10}),
                              Hex({0x03, 0x10}), Hex({0x10})};
    for (const Bytes& p : payloads) {
        const Bytes frame = BuildFrame(kFrameData, 3, p);
        EXPECT_EQ(PLP_findEnd(frame), frame.size() - 3);
        FrameFields f;
        ASSERT_EQ(ValidateFrame(frame, f), FrameCheck::Ok);
        EXPECT_EQ(f.payload, p);
    }
}

TEST(FrameCutting, UnendedHeaderDoesNotGrowWithoutBound) {
    Bytes rx = Hex({0x16, 0x10, 0x02}) + Bytes(kMaxPendingFrame - 3, 'x');
    EXPECT_EQ(CutFrame(rx), 0u);  // within the limit: waits for its end
    EXPECT_EQ(rx.size(), kMaxPendingFrame);
    rx += "x";  // one byte too many: the header is given up
    EXPECT_EQ(CutFrame(rx), 0u);
    EXPECT_EQ(rx, "xx");
    const Bytes ack = BuildFrame(kFrameAck, 2, "");
    rx += ack;
    ASSERT_EQ(CutFrame(rx), ack.size());
    EXPECT_EQ(rx, ack);
}

// Random frames of a correct peer, with noise between them, delivered in random pieces
// (including every single-byte split): exactly the frames sent come out, in order.
TEST(FrameCutting, PropertyCorrectPeerFramesSurviveAnySplit) {
    std::mt19937 rng(20240611);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int types[] = {kFrameAck, kFrameDiscon, kFrameConnect, kFrameData};
    for (int round = 0; round < 300; ++round) {
        std::vector<FrameFields> sent;
        Bytes stream;
        const int n = rnd(1, 6);
        for (int k = 0; k < n; ++k) {
            // Noise that holds no SYN cannot start a false header.
            const int noise = rnd(0, 5);
            for (int j = 0; j < noise; ++j) {
                int c = rnd(0, 255);
                if (c == kSYN) c = 0x17;
                stream.push_back(static_cast<char>(c));
            }
            FrameFields f;
            f.type = types[rnd(0, 3)];
            f.seq = rnd(0, 7);
            const int len = rnd(0, 40);
            for (int j = 0; j < len; ++j) {
                // Bias towards the control bytes.
                const int pick = rnd(0, 5);
                f.payload.push_back(static_cast<char>(pick == 0   ? kDLE
                                                      : pick == 1 ? kETX
                                                      : pick == 2 ? kSYN
                                                                  : rnd(0, 255)));
            }
            if (f.type == kFrameDiscon && f.payload.empty()) f.payload = Bytes(1, '\0');
            stream += BuildFrame(f.type, f.seq, f.payload);
            sent.push_back(f);
        }
        // Pieces: every byte alone in the first rounds, random sizes later.
        std::vector<FrameFields> got;
        Bytes rx;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const std::size_t piece = round < 20 ? 1 : static_cast<std::size_t>(rnd(1, 64));
            rx += stream.substr(pos, piece);
            pos += piece;
            for (std::size_t len; (len = CutFrame(rx)) > 0;) {
                ASSERT_LE(len, rx.size());
                FrameFields f;
                ASSERT_EQ(ValidateFrame(std::string_view(rx).substr(0, len), f), FrameCheck::Ok);
                got.push_back(f);
                rx.erase(0, len);
            }
        }
        ASSERT_EQ(got.size(), sent.size()) << "round " << round;
        for (std::size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(got[k].type, sent[k].type);
            EXPECT_EQ(got[k].seq, sent[k].seq);
            EXPECT_EQ(got[k].payload, sent[k].payload);
        }
    }
}

// Random bytes, DLE runs and truncated frames: the cutter never hands over more than it holds,
// and the buffer keeps its promise (starts with a header or is at most two bytes).
TEST(FrameCutting, PropertyRandomInputIsSafe) {
    std::mt19937 rng(77);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const Bytes header = Hex({0x16, 0x10, 0x02});
    for (int round = 0; round < 2000; ++round) {
        Bytes rx;
        for (int piece = 0; piece < 8; ++piece) {
            Bytes add;
            switch (rnd(0, 3)) {
                case 0:
                    for (int j = rnd(0, 30); j > 0; --j)
                        add.push_back(static_cast<char>(rnd(0, 255)));
                    break;
                case 1:
                    add = header + Bytes(static_cast<std::size_t>(rnd(0, 9)), '\x10');
                    break;
                case 2:
                    add = Bytes(static_cast<std::size_t>(rnd(1, 7)), '\x10') + "\x03";
                    break;
                default: {
                    const Bytes f = BuildFrame(kFrameData, rnd(0, 7), "x\x10\x03y");
                    add = f.substr(0, static_cast<std::size_t>(rnd(0, static_cast<int>(f.size()))));
                }
            }
            rx += add;
            for (std::size_t len; (len = CutFrame(rx)) > 0;) {
                ASSERT_GE(len, 7u);
                ASSERT_LE(len, rx.size());
                FrameFields f;
                (void)ValidateFrame(std::string_view(rx).substr(0, len), f);
                rx.erase(0, len);
            }
            EXPECT_TRUE(rx.size() <= 2 || rx.compare(0, 3, header) == 0);
        }
    }
}

}  // namespace
}  // namespace kestrel
