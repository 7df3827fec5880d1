// The trace window's logic: filtering by category and mode, line formats, time stamps, log.
#include "diag/debug_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

Bytes Hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<char>(x));
    return b;
}

// A model with a settable clock and link state that records the lines it writes out.
struct Trace {
    double now = 100.4;  // seconds since midnight
    int link = 3;
    std::vector<std::string> lines;
    DebugTraceModel model{[this] { return link; }, [this] { return now; },
                          [this](const std::string& l) { lines.push_back(l); }};
    Trace() { model.setVisible(true); }
    // The lines written by one trace call, without their time stamps.
    std::vector<std::string> trace(std::string_view cats, std::string_view text,
                                   const Bytes& data = {}) {
        lines.clear();
        model.DebugTrace(cats, text, data);
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.substr(l.find('\t') + 1));
        return out;
    }
    bool shown(std::string_view cats, std::string_view text = "x") {
        return !trace(cats, text).empty();
    }
};

TEST(TraceDecode, Frames) {
    struct Row {
        Bytes frame;
        std::string want;
    };
    const std::vector<Row> rows = {
        {Hex({0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90}), "0 ACK"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x03, 0x10, 0x03, 0x41, 0x91}), "3 ACK"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x10, 0x10, 0x10, 0x03, 0x00, 0x5C}), "CONNECT"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x08, 0xC0, 0x10, 0x03, 0x00, 0x00}), "DISCON\t<C0>"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x19, 0x41, 0x42, 0x10, 0x03, 0x60, 0x5A}),
         "1 DATA\tlen=2\tAB"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x1A, 0x10, 0x10, 0x03, 0x10, 0x03, 0x6D, 0xFA}),
         "2 DATA\tlen=3\t<10><10><03>"},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x09, 0x7E, 0x7F, 0x10, 0x03, 0x00, 0x00}),
         "-15 DATA\tlen=2\t~<7F>"},
        {Hex({0x16, 0x10, 0x02, 0x01}), ""},
        {Hex({0x16, 0x10, 0x02, 0x01, 0x18}), "0 DATA\tlen=-4\t"},
    };
    for (const Row& r : rows) EXPECT_EQ(DebugTraceModel::DecodeFrame(r.frame), r.want);
}

TEST(TraceDecode, StateNamesAndTimeStamps) {
    const char* names[] = {"idle      ", "wait link ", "linking   ", "ready     ", "wait_ack  "};
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(DebugTraceModel::LinkStateName(s), names[s]);
        EXPECT_EQ(DebugTraceModel::LinkStateName(s).size(), 10u);
    }
    EXPECT_EQ(DebugTraceModel::LinkStateName(5), "");
    EXPECT_EQ(DebugTraceModel::LinkStateName(-1), "");
    EXPECT_EQ(DebugTraceModel::FormatElapsed(0), "0.00");
    EXPECT_EQ(DebugTraceModel::FormatElapsed(0.5), "0.50");
    EXPECT_EQ(DebugTraceModel::FormatElapsed(12345.126), "12345.13");
}

TEST(TraceLines, FormatsAndTimeStampFromLoad) {
    Trace t;  // loaded at 100.4 s: the log starts at 100 s
    t.now = 103.256;
    t.model.DebugTrace("COM,DATA", "send",
                       Hex({0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90}));
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "3.26\tsend \t0 ACK");
    EXPECT_EQ(t.model.log(), "3.26\tsend \t0 ACK\r\n");
    // Past midnight the stamp keeps counting from the start.
    t.now = 50;
    t.model.addline("late");
    EXPECT_EQ(t.lines.back(), "86350.00\tlate");

    Trace e;
    e.model.clickMode(DebugTraceModel::kEverything);
    e.link = 4;
    EXPECT_EQ(e.trace("STATE", ""), std::vector<std::string>{"\tStatus=wait_ack  "});
    EXPECT_EQ(e.trace("PLP", "timeout", "ignored"), std::vector<std::string>{"timeout"});
    EXPECT_EQ(e.trace("PLP,state", "x"), std::vector<std::string>{"x\tStatus=wait_ack  "});
}

TEST(TraceFilter, ModesAndCategories) {
    struct Row {
        DebugTraceModel::Mode mode;
        const char* cats;
        bool shown;
    };
    const std::vector<Row> rows = {
        {DebugTraceModel::kData, "COM,DATA", true},
        {DebugTraceModel::kData, "PLP", false},
        {DebugTraceModel::kData, "EVENT", false},
        {DebugTraceModel::kData, "COM", false},
        {DebugTraceModel::kData, "STATE", false},
        {DebugTraceModel::kData, "data", true},
        {DebugTraceModel::kEverything, "PLP", true},
        {DebugTraceModel::kEverything, "STATE", true},
        {DebugTraceModel::kCustom, "COM,DATA", false},
        {DebugTraceModel::kCustom, "PLP", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cats);
        Trace t;
        t.model.clickMode(r.mode);
        EXPECT_EQ(t.shown(r.cats), r.shown);
        EXPECT_EQ(t.shown(r.cats), r.shown);  // a second line behaves the same
    }
}

TEST(TraceFilter, ErrorBoxShowsFirstErrorInEveryMode) {
    for (auto mode :
         {DebugTraceModel::kEverything, DebugTraceModel::kData, DebugTraceModel::kCustom}) {
        SCOPED_TRACE(mode);
        Trace t;
        t.model.clickMode(mode);
        EXPECT_TRUE(t.shown("COM,ERROR"));
        EXPECT_EQ(t.model.boxes()[1].caption, "ERROR");
        EXPECT_EQ(t.model.boxes()[1].value, mode == DebugTraceModel::kCustom ? 1 : 2);
        EXPECT_EQ(t.shown("COM,ERROR"), mode != DebugTraceModel::kData);
        t.model.clickBox(1);  // unchecked
        EXPECT_EQ(t.shown("COM,ERROR"), mode == DebugTraceModel::kEverything);
    }
}

TEST(TraceFilter, BoxesAndClicks) {
    Trace t;
    t.model.clickMode(DebugTraceModel::kCustom);
    t.trace("com", "a");
    t.trace("PLP", "b");
    t.trace("COM,STATE", "c");
    const auto& b = t.model.boxes();
    EXPECT_EQ(b[0].caption, "com");  // first spelling kept, matched ignoring case
    EXPECT_EQ(b[1].caption, "PLP");
    EXPECT_EQ(b[2].caption, "STATE");
    EXPECT_TRUE(b[2].visible);
    EXPECT_FALSE(b[3].visible);
    EXPECT_EQ(b[0].value, 0);
    // Only STATE checked in Custom.
    t.model.clickBox(2);
    EXPECT_EQ(b[2].value, 1);
    t.link = 3;
    EXPECT_EQ(t.trace("STATE", ""), std::vector<std::string>{"\tStatus=ready     "});
    EXPECT_FALSE(t.shown("COM"));
    // Other modes gray checked boxes, so they no longer count; Custom checks them again.
    t.model.clickMode(DebugTraceModel::kData);
    EXPECT_EQ(b[2].value, 2);
    EXPECT_EQ(b[0].value, 0);
    EXPECT_FALSE(t.shown("STATE"));
    t.model.clickBox(0);
    EXPECT_EQ(b[0].value, 2);
    t.model.clickMode(DebugTraceModel::kCustom);
    EXPECT_EQ(b[0].value, 1);
    EXPECT_EQ(b[2].value, 1);
    EXPECT_TRUE(t.shown("COM"));
    t.model.clickBox(-1);  // out of range: ignored
    t.model.clickBox(12);
}

TEST(TraceFilter, ThirteenthCategoryHasNoBox) {
    Trace t;
    for (int i = 0; i < 12; ++i) t.trace("C" + std::to_string(i), "x");
    for (const auto& box : t.model.boxes()) EXPECT_TRUE(box.visible);
    EXPECT_FALSE(t.shown("EXTRA"));
    EXPECT_FALSE(t.shown("ERROR"));  // no box left for it either
    t.model.clickMode(DebugTraceModel::kEverything);
    EXPECT_TRUE(t.shown("EXTRA"));
    EXPECT_EQ(t.model.boxes()[11].caption, "C11");
}

TEST(TraceWindow, HiddenTracesNothingAndKeepsState) {
    double now = 10;
    std::vector<std::string> lines;
    DebugTraceModel m([] { return 0; }, [&] { return now; },
                      [&](const std::string& l) { lines.push_back(l); });
    m.DebugTrace("COM,ERROR", "ERROR");  // loads the window hidden at 10 s
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(m.log().empty());
    EXPECT_FALSE(m.boxes()[0].visible);
    now = 12;
    m.setVisible(true);
    m.DebugTrace("COM,DATA", "recv", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2.00\trecv \t");  // relative to the first trace
    m.setVisible(false);
    m.DebugTrace("COM,DATA", "recv", "");
    EXPECT_EQ(lines.size(), 1u);
    m.setVisible(true);
    EXPECT_EQ(m.boxes()[0].caption, "COM");  // kept while hidden
}

TEST(TraceWindow, ClearAndResizeMessages) {
    Trace t;
    t.model.addline("old");
    t.now = 105;
    t.model.Clear();
    EXPECT_EQ(t.model.log(), "5.00\t=================== start logging ===================\r\n");
    struct Row {
        DebugTraceModel::WindowState state;
        bool disk;
        const char* want;
    };
    using WS = DebugTraceModel::WindowState;
    const Row rows[] = {
        {WS::Minimized, false, "================== logging stopped =================="},
        {WS::Maximized, true, "==== logging stopped (disk log is still active) ====="},
        {WS::Normal, true, "=================== start logging ==================="},
    };
    for (const Row& r : rows) {
        t.model.setLogToDisk(r.disk);
        t.model.resized(r.state);
        EXPECT_EQ(t.lines.back(), std::string("5.00\t") + r.want);
    }
}

TEST(TraceWindow, LogStaysBounded) {
    Trace t;
    const std::string line(98, 'x');  // "0.40\t" + 98 + CR LF = 105 characters
    for (int i = 0; i < 1000; ++i) {
        t.model.addline(line);
        ASSERT_LE(t.model.log().size(), DebugTraceModel::kTrimAbove + 200);
    }
    // Each trim starts the log at a line start.
    EXPECT_EQ(t.model.log().substr(0, 5), "0.40\t");
    // The cut point: the first line break at or after character 1000.
    Trace u;
    for (int i = 0; i < 153; ++i) u.model.addline(line);  // 16065 characters
    const std::string before = u.model.log();
    u.model.addline("new");
    const std::size_t cut = before.find("\r\n", 999) + 2;
    EXPECT_EQ(u.model.log(), before.substr(cut) + "0.40\tnew\r\n");
    // An empty line after character 1000 is preferred as the cut point.
    Trace v;
    for (int i = 0; i < 12; ++i) v.model.addline(line);
    v.model.addline("a\r\n");                             // ends in an empty line
    for (int i = 0; i < 141; ++i) v.model.addline(line);  // 16076 characters, not trimmed yet
    const std::string vb = v.model.log();
    v.model.addline("new");
    ASSERT_NE(vb.find("\r\n\r\n", 999), std::string::npos);
    EXPECT_EQ(v.model.log(), vb.substr(vb.find("\r\n\r\n", 999) + 4) + "0.40\tnew\r\n");
}

}  // namespace
}  // namespace kestrel
