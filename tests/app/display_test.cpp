#include "app/display.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/fake_event_loop.h"

namespace kestrel {
namespace {

using Write = std::pair<int, std::string>;

// One step of a scenario: a Display call, or letting the fake clock run. writes are the label
// updates the step must make; with count >= 0 the step makes count updates and writes are the
// last of them.
struct Step {
    bool display;
    std::string line1, line2;
    int64_t ms;
    std::vector<Write> writes;
    int count = -1;
};

Step Show(std::string l1, std::string l2, std::vector<Write> writes) {
    return {true, std::move(l1), std::move(l2), 0, std::move(writes)};
}
Step Wait(int64_t ms, std::vector<Write> writes, int count = -1) {
    return {false, "", "", ms, std::move(writes), count};
}

const std::string kBlank16(16, ' ');
const std::string kTooMany = "Too many send errors!";
const std::string kNoPort = "The server could not find a free serial port!";

TEST(DisplayModel, Scenarios) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"leading blanks switch centring off",
         {Show(" Server offline", "  Click Start!",
               {{1, " Server offline "}, {2, "  Click Start!  "}})}},
        {"short lines are centred",
         {Show("Server Offline", "Click Start!",
               {{1, " Server Offline "}, {2, "  Click Start!  "}})}},
        {"a blank line shows empty; an empty argument leaves its line",
         {Show("Waiting for link", " ", {{1, "Waiting for link"}, {2, kBlank16}}),
          Show("", "  Connecting...", {{2, "  Connecting... "}})}},
        {"word wrap into a blank line 2, which then scrolls",
         {Show("Server was stopped by Organiser!", " ",
               {{1, "   Server was   "}, {2, "stopped by Organ"}}),
          Wait(2499, {}), Wait(1, {{2, "stopped by Organ"}}),
          Wait(200, {{2, "topped by Organi"}})}},
        {"no blank in the first 16: cut after 16, no scrolling",
         {Show("abcdefghijklmnopqrstuvwxyz", " ",
               {{1, "abcdefghijklmnop"}, {2, "   qrstuvwxyz   "}}),
          Wait(10000, {})}},
        {"trailing blanks beyond 16 are cut, no scrolling",
         {Show("Waiting for link   ", "x", {{1, "Waiting for link"}, {2, "       x        "}}),
          Wait(10000, {})}},
        {"a long line 2 scrolls",
         {Show("No port selected", kNoPort, {{1, "No port selected"}, {2, "The server could"}}),
          Wait(2500, {{2, "The server could"}}), Wait(200, {{2, "he server could "}})}},
        {"a scrolling cycle has length + 2 steps and wraps around",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2500, {{1, "Too many send er"}}),
          Wait(200 * 20, {{1, "!  Too many send"}}, 20), Wait(200, {{1, "  Too many send "}}),
          Wait(200, {{1, " Too many send e"}}), Wait(200, {{1, "Too many send er"}}),
          Wait(200, {{1, "oo many send err"}})}},
        {"the same pair again changes nothing and the scroll goes on",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2700, {{1, "oo many send err"}}, 2),
          Show(kTooMany, "", {}), Wait(200, {{1, "o many send erro"}})}},
        {"pairs are compared joined",
         {Show("ab", "c", {{1, "       ab       "}, {2, "       c        "}}),
          Show("a", "bc", {})}},
        {"an empty line 1 with a long line 2 moves the scroll to line 2",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2700, {{1, "oo many send err"}}, 2),
          Show("", kNoPort, {{2, "The server could"}}), Wait(2500, {{2, "The server could"}}, 1),
          Wait(200, {{2, "he server could "}}, 1)}},
        {"two empty lines change nothing but restart the scroll after 2500 ms",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2700, {{1, "oo many send err"}}, 2),
          Show("", "", {}), Wait(2499, {}), Wait(1, {{1, "Too many send er"}}),
          Wait(200, {{1, "oo many send err"}})}},
        {"giving only the other line keeps the scroll and restarts it",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2700, {{1, "oo many send err"}}, 2),
          Show("", "short", {{2, "     short      "}}), Wait(2500, {{1, "Too many send er"}}, 1)}},
        {"replacing the scrolling line with a short one stops the scroll",
         {Show(kTooMany, "", {{1, "Too many send er"}}), Wait(2700, {{1, "oo many send err"}}, 2),
          Show("Short", "", {{1, "     Short      "}}), Wait(10000, {})}},
        {"both lines too long: line 1 scrolls, line 2 shows its start",
         {Show(kTooMany, kNoPort, {{1, "Too many send er"}, {2, "The server could"}}),
          Wait(2700, {{1, "Too many send er"}, {1, "oo many send err"}})}},
        {"a short pair after both long stops everything",
         {Show(kTooMany, kNoPort, {{1, "Too many send er"}, {2, "The server could"}}),
          Show("a", "b", {{1, "       a        "}, {2, "       b        "}}), Wait(10000, {})}},
    };

    for (const auto& c : cases) {
        FakeEventLoop loop;
        std::unique_ptr<Timer> timer = loop.createTimer();
        std::vector<Write> out;
        DisplayModel model(*timer, [&](int line, const std::string& text) {
            EXPECT_EQ(text.size(), 16u) << c.name << ": [" << text << "]";
            out.emplace_back(line, text);
        });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            out.clear();
            if (s.display) {
                model.Display(s.line1, s.line2);
            } else {
                loop.advance(s.ms);
            }
            if (s.count < 0) {
                EXPECT_EQ(out, s.writes) << c.name << ", step " << i;
            } else {
                EXPECT_EQ(out.size(), static_cast<std::size_t>(s.count))
                    << c.name << ", step " << i;
                std::vector<Write> tail(
                    out.end() - static_cast<std::ptrdiff_t>(std::min(out.size(), s.writes.size())),
                    out.end());
                EXPECT_EQ(tail, s.writes) << c.name << ", step " << i;
            }
        }
    }
}

TEST(DisplayText, PadAndCentre) {
    struct Case {
        std::string text;
        std::size_t width;
        char pad;
        std::string padded, centred;
    };
    const Case cases[] = {
        {"abc", 8, '.', "abc.....", "..abc"},
        {"abcd", 9, ' ', "abcd     ", "  abcd"},
        {"", 4, '-', "----", "--"},
        {"exactly16chars!!", 16, ' ', "exactly16chars!!", "exactly16chars!!"},
        {"longer than the width", 6, ' ', "longer", "longer than the width"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PadToWidth(c.text, c.width, c.pad), c.padded) << c.text;
        EXPECT_EQ(CenterInWidth(c.text, c.width, c.pad), c.centred) << c.text;
    }
}

}  // namespace
}  // namespace kestrel
