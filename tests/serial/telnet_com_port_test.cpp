// The Telnet side of an RFC 2217 connection against byte sequences recorded from ser2net 4.3
// (telnet(rfc2217) accepter, serialdev connector at 9600n81).
#include "serial/telnet_com_port.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrel {
namespace {

// Bytes from hexadecimal pairs separated by blanks ("ff fb 00").
Bytes H(const std::string& hex) {
    Bytes out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
    return out;
}

const LineSettings k9600N81{};

// What ser2net sends once our requests reached it: its own requests (SGA both ways, ECHO, binary
// both ways, DO COM-PORT-OPTION, a second DO SGA) and a NOTIFY-MODEMSTATE of 0.
const char* const kSer2netGreeting =
    "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c ff fd 03 ff fa 2c 6b 00 ff f0";
// ser2net's answers to the line settings: purge, baud 9600, 8 data bits, no parity, 1 stop bit,
// no flow control.
const char* const kSer2netAnswers =
    "ff fa 2c 70 01 ff f0 ff fa 2c 65 00 00 25 80 ff f0 ff fa 2c 66 08 ff f0 "
    "ff fa 2c 67 01 ff f0 ff fa 2c 68 01 ff f0 ff fa 2c 69 01 ff f0";
// Our answer to the greeting: DONT ECHO, then the line settings, DTR on and the purge.
const char* const kOurSettings =
    "ff fe 01 "
    "ff fa 2c 01 00 00 25 80 ff f0 ff fa 2c 02 08 ff f0 ff fa 2c 03 01 ff f0 "
    "ff fa 2c 04 01 ff f0 ff fa 2c 05 01 ff f0 ff fa 2c 05 08 ff f0 ff fa 2c 0c 01 ff f0";

struct Received {
    Bytes data, reply;
};

Received Feed(TelnetComPort& t, const Bytes& in) {
    Received r;
    t.receive(in, r.data, r.reply);
    return r;
}

TelnetComPort Agreed(const LineSettings& line = k9600N81, bool dtr = true) {
    TelnetComPort t(line, dtr);
    (void)t.opening();
    (void)Feed(t, H(kSer2netGreeting));
    return t;
}

TEST(TelnetComPort, NegotiatesWithSer2netAsRecorded) {
    TelnetComPort t(k9600N81, true);
    // WILL BINARY, WILL SGA, WILL COM-PORT-OPTION, DO BINARY, DO SGA.
    EXPECT_EQ(t.opening(), H("ff fb 00 ff fb 03 ff fb 2c ff fd 00 ff fd 03"));
    EXPECT_FALSE(t.comPortAgreed());

    const Received greeting = Feed(t, H(kSer2netGreeting));
    EXPECT_EQ(greeting.data, "");
    EXPECT_EQ(greeting.reply, H(kOurSettings));
    EXPECT_TRUE(t.comPortAgreed());

    const Received answers = Feed(t, H(kSer2netAnswers));
    EXPECT_EQ(answers.data, "");
    EXPECT_EQ(answers.reply, "");  // nothing more to say: no loop
    EXPECT_FALSE(t.refusal());
}

TEST(TelnetComPort, EscapesAndUnescapesTheByteFF) {
    EXPECT_EQ(TelnetEscape(H("41 ff 42 ff ff")), H("41 ff ff 42 ff ff ff ff"));
    EXPECT_EQ(TelnetEscape("plain"), "plain");

    TelnetComPort t = Agreed();
    // The pty's echo of "A" 0xFF "B" through ser2net, as recorded.
    EXPECT_EQ(Feed(t, H("65 63 68 6f 3a 41 ff ff 42")).data, "echo:A" + H("ff") + "B");
    // Every byte value survives the round trip.
    Bytes all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Feed(t, TelnetEscape(all)).data, all);
}

TEST(TelnetComPort, CommandsSplitAcrossReadsNeverReachTheData) {
    TelnetComPort t = Agreed();
    Bytes data, reply;
    const Bytes stream = "ab" + H("ff ff") + "c" + H("ff fa 2c 6b 30 ff f0") + "d" + H("ff f1") +
                         "e" + H("ff fd 18") + "f";
    for (char c : stream) t.receive(std::string_view(&c, 1), data, reply);  // one byte a read
    EXPECT_EQ(data, "ab" + H("ff") + "cdef");
    EXPECT_EQ(reply, H("ff fc 18"));  // DO TERMINAL-TYPE refused
}

TEST(TelnetComPort, AnswersOptionsWithoutLoops) {
    struct Row {
        const char* name;
        const char* in;
        const char* reply;
    };
    const Row rows[] = {
        {"unknown option the server would do", "ff fb 05", "ff fe 05"},
        {"unknown option asked of us", "ff fd 18", "ff fc 18"},
        {"binary asked again", "ff fd 00 ff fb 00", ""},
        {"server stops SGA: acknowledged once", "ff fc 03 ff fc 03", "ff fe 03"},
        {"server tells us to stop binary: acknowledged", "ff fe 00", "ff fc 00"},
        {"refusal of something never on", "ff fc 05 ff fe 05", ""},
        {"server asks for our signature", "ff fa 2c 64 ff f0",
         "ff fa 2c 00 4b 65 73 74 72 65 6c ff f0"},
        {"NOP, go-ahead and a stray SE", "ff f1 ff f9 ff f0", ""},
    };
    for (const Row& row : rows) {
        TelnetComPort t = Agreed();
        EXPECT_EQ(Feed(t, H(row.in)).reply, H(row.reply)) << row.name;
    }
}

TEST(TelnetComPort, ARepeatedNegotiationIsAnsweredOnceWhateverComesIn) {
    struct Row {
        const char* name;
        const char* cycle;  // repeated 20,000 times
    };
    const Row rows[] = {
        {"DONT and DO COM-PORT-OPTION", "ff fe 2c ff fd 2c"},
        {"WONT and WILL binary", "ff fc 00 ff fb 00"},
        {"an option we refuse", "ff fd 18 ff fb 05"},
        {"the signature asked again", "ff fa 2c 64 ff f0"},
    };
    for (const Row& row : rows) {
        TelnetComPort t = Agreed();
        Bytes storm;
        for (int i = 0; i < 20000; ++i) storm += H(row.cycle);
        const Received r = Feed(t, storm);
        // Bounded, not proportional: one DONT/DO round with its line settings at most.
        EXPECT_LE(r.reply.size(), 2 * H(kOurSettings).size()) << row.name;
        EXPECT_GT(r.reply.size(), 0u) << row.name << ": the first change deserves its answer";
        EXPECT_EQ(r.data, "") << row.name;
    }
    // The first repetition is answered in full: off acknowledged, then on with the settings.
    TelnetComPort t = Agreed();
    EXPECT_EQ(Feed(t, H("ff fe 2c")).reply, H("ff fc 2c"));
    EXPECT_FALSE(t.comPortAgreed());
    const Bytes again = Feed(t, H("ff fd 2c")).reply;
    EXPECT_EQ(again.substr(0, 3), H("ff fb 2c"));
    EXPECT_NE(again.find(H("ff fa 2c 01 00 00 25 80 ff f0")), Bytes::npos);
    EXPECT_TRUE(t.comPortAgreed());
    // Past that the state still follows the server, without a word.
    EXPECT_EQ(Feed(t, H("ff fe 2c")).reply, "");
    EXPECT_FALSE(t.comPortAgreed());
    EXPECT_EQ(Feed(t, H("ff fd 2c")).reply, "");
    EXPECT_TRUE(t.comPortAgreed());
}

TEST(TelnetComPort, LineSettingsFollowTheSettingsText) {
    const LineSettings line{1200, Parity::Even, 7, 2};
    TelnetComPort t(line, false);
    (void)t.opening();
    EXPECT_EQ(
        Feed(t, H("ff fd 2c")).reply,
        H("ff fa 2c 01 00 00 04 b0 ff f0 ff fa 2c 02 07 ff f0 ff fa 2c 03 03 ff f0 "
          "ff fa 2c 04 02 ff f0 ff fa 2c 05 01 ff f0 ff fa 2c 05 09 ff f0 ff fa 2c 0c 01 ff f0"));
    // The server's echo of what it set is no refusal.
    (void)Feed(t, H("ff fa 2c 65 00 00 04 b0 ff f0 ff fa 2c 67 03 ff f0"));
    EXPECT_FALSE(t.refusal());
}

TEST(TelnetComPort, ABaudRateTheServerDidNotSetIsARefusal) {
    TelnetComPort t = Agreed();
    (void)Feed(t, H("ff fa 2c 65 00 01 c2 00 ff f0"));  // 115200
    ASSERT_TRUE(t.refusal());
    EXPECT_EQ(*t.refusal(), "Baud rate 9600 refused (the server set 115200)");
}

TEST(TelnetComPort, DtrGoesWithTheSettingsUntilAgreedAndAloneAfter) {
    TelnetComPort t(k9600N81, true);
    (void)t.opening();
    EXPECT_EQ(t.setDtr(false), "");  // not agreed yet: remembered
    const Bytes settings = Feed(t, H("ff fd 2c")).reply;
    EXPECT_NE(settings.find(H("ff fa 2c 05 09 ff f0")), Bytes::npos);
    EXPECT_EQ(settings.find(H("ff fa 2c 05 08 ff f0")), Bytes::npos);
    EXPECT_EQ(t.setDtr(true), H("ff fa 2c 05 08 ff f0"));
}

TEST(TelnetComPort, AServerWithoutTheComPortOptionGetsNoSettings) {
    TelnetComPort t(k9600N81, true);
    (void)t.opening();
    EXPECT_EQ(Feed(t, H("ff fe 2c")).reply, "");  // refusal of our request: no answer
    EXPECT_FALSE(t.comPortAgreed());
    EXPECT_EQ(t.setDtr(false), "");
    EXPECT_EQ(Feed(t, H("41")).data, "A");
}

TEST(TelnetComPort, AnOverlongSubnegotiationIsDropped) {
    TelnetComPort t = Agreed();
    const Received r = Feed(t, H("ff fa 2c 65") + Bytes(500, 'x') + H("ff f0") + "after");
    EXPECT_EQ(r.data, "after");
    EXPECT_EQ(r.reply, "");
    EXPECT_FALSE(t.refusal());  // the broken answer is not read as a baud rate
}

}  // namespace
}  // namespace kestrel
