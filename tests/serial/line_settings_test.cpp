#include "serial/line_settings.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrel {
namespace {

TEST(LineSettings, ParsesGoodTexts) {
    struct Case {
        const char* text;
        int baud;
        Parity parity;
        int data;
        int stop;
    };
    const Case cases[] = {
        {"9600,N,8,1", 9600, Parity::None, 8, 1},
        {"2400,n,8,1", 2400, Parity::None, 8, 1},
        {" 1200 , e , 7 , 2 ", 1200, Parity::Even, 7, 2},
        {"19200,O,6,1", 19200, Parity::Odd, 6, 1},
        {"9600,m,5,2", 9600, Parity::Mark, 5, 2},
        {"\t115200,S,8,1\t", 115200, Parity::Space, 8, 1},
    };
    for (const auto& c : cases) {
        auto s = ParseLineSettings(c.text);
        ASSERT_TRUE(s.has_value()) << c.text;
        EXPECT_EQ(s->baud, c.baud) << c.text;
        EXPECT_EQ(s->parity, c.parity) << c.text;
        EXPECT_EQ(s->dataBits, c.data) << c.text;
        EXPECT_EQ(s->stopBits, c.stop) << c.text;
    }
}

TEST(LineSettings, RefusesBadTexts) {
    const char* bad[] = {
        "",           "9600",        "9600,N,8",    "9600,N,8,1,", "9600,N,8,1,X",
        "9600,X,8,1", "9600,NN,8,1", "9600,,8,1",   "9601,N,8,1",  "14400,N,8,1",
        "0,N,8,1",    "-9600,N,8,1", "+9600,N,8,1", "9 600,N,8,1", "99999999999,N,8,1",
        "9600,N,4,1", "9600,N,9,1",  "9600,N,8,0",  "9600,N,8,3",  "9600,N,8,1.5",
        "abc,N,8,1",  "9600;N;8;1",  ",,,",
    };
    for (const char* text : bad) EXPECT_FALSE(ParseLineSettings(text).has_value()) << text;
}

TEST(LineSettings, BaudTableBothWays) {
    // Known pairs, written out independently of the table.
    const BaudEntry known[] = {{300, B300},     {1200, B1200},    {2400, B2400},
                               {9600, B9600},   {19200, B19200},  {38400, B38400},
                               {57600, B57600}, {115200, B115200}};
    for (const auto& k : known) {
        EXPECT_EQ(BaudToSpeed(k.rate).value_or(B0), k.code) << k.rate;
        EXPECT_EQ(SpeedToBaud(k.code).value_or(0), k.rate) << k.rate;
    }
    std::set<speed_t> codes;
    int previous = 0;
    for (const auto& e : BaudTable()) {
        EXPECT_GT(e.rate, previous);
        previous = e.rate;
        EXPECT_TRUE(codes.insert(e.code).second) << "code used twice, rate " << e.rate;
        EXPECT_EQ(SpeedToBaud(BaudToSpeed(e.rate).value()).value(), e.rate);
    }
    EXPECT_FALSE(BaudToSpeed(0).has_value());
    EXPECT_FALSE(BaudToSpeed(14400).has_value());
    EXPECT_FALSE(SpeedToBaud(B0).has_value());  // B0 means hang up, never a rate
}

// Starts from a line with every option set, so that anything left over shows.
termios Cooked() {
    termios t{};
    t.c_iflag = t.c_oflag = t.c_cflag = t.c_lflag = ~tcflag_t{0};
    for (auto& c : t.c_cc) c = 5;
    return t;
}

TEST(LineSettings, AppliesRawLineWithoutFlowControl) {
    termios t = Cooked();
    ApplyLineSettings(t, {9600, Parity::None, 8, 1});
    for (tcflag_t f :
         {IGNBRK, BRKINT, PARMRK, ISTRIP, INLCR, IGNCR, ICRNL, IXON, IXOFF, IXANY, INPCK})
        EXPECT_EQ(t.c_iflag & f, 0u) << std::hex << f;
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    for (tcflag_t f : {ECHO, ECHONL, ICANON, ISIG, IEXTEN}) EXPECT_EQ(t.c_lflag & f, 0u) << f;
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL | PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

TEST(LineSettings, AppliesFraming) {
    struct Case {
        LineSettings s;
        tcflag_t size;
        tcflag_t parityBits;  // of PARENB | PARODD | CMSPAR
        bool twoStop;
        speed_t speed;
    };
    const Case cases[] = {
        {{2400, Parity::Even, 7, 1}, CS7, PARENB, false, B2400},
        {{1200, Parity::Odd, 8, 2}, CS8, PARENB | PARODD, true, B1200},
        {{9600, Parity::Mark, 6, 1}, CS6, PARENB | PARODD | CMSPAR, false, B9600},
        {{19200, Parity::Space, 5, 2}, CS5, PARENB | CMSPAR, true, B19200},
        {{115200, Parity::None, 8, 1}, CS8, 0, false, B115200},
    };
    for (const auto& c : cases) {
        termios t = Cooked();
        ApplyLineSettings(t, c.s);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.s.baud;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits) << c.s.baud;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << c.s.baud;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.s.baud;
    }
}

}  // namespace
}  // namespace kestrel
