// Fuzzes the display model with arbitrary lines and timer ticks on the fake clock, and the
// parser of [DisplayStrings] values.
//
// Input: operations, each a byte op (op % 3) and its arguments:
//   0 a b   Display(a, b); each a length byte and its bytes
//   1 t     the clock moves t * 100 ms
//   2 v     ParseDisplayValue(v), v a length byte and its bytes
//
// Rules checked: every output is one of the two lines and exactly 16 characters; a call changes
// only the lines it gives, each once, line 1 first; a call with the same joined pair changes
// nothing, not even the timer; the timer runs exactly while a line scrolls, its first step
// 2500 ms after the call and one every 200 ms after that; each step shows the next 16 characters
// of the scroll text (the line and two blanks), wrapping round. A parsed value gives lines taken
// from it, line 2 without quotes, and the two quoted lines of "a","b" come back as a and b.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/display.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "platform/fake_event_loop.h"

using namespace kestrel;
using fuzz::Check;

namespace {

constexpr int64_t kFirstStepMs = 2500;
constexpr int64_t kStepMs = 200;

// 16 characters of text from position at, wrapping round to its start.
std::string Window(const std::string& text, std::size_t at) {
    std::string w;
    for (std::size_t i = 0; i < kDisplayWidth; ++i) w += text[(at + i) % text.size()];
    return w;
}

struct Output {
    int line;
    std::string text;
    int64_t at;
};

struct Rig {
    FakeEventLoop loop;
    std::unique_ptr<Timer> timer = loop.createTimer();
    std::vector<Output> outputs;
    DisplayModel display{*timer, [this](int line, const std::string& text) {
                             Check(line == 1 || line == 2, "only lines 1 and 2 are written");
                             Check(text.size() == kDisplayWidth, "every output has 16 characters");
                             outputs.push_back({line, text, loop.nowMs()});
                         }};
    std::string lastPair;      // the model starts with an empty pair
    int64_t scrollStart = -1;  // when the running scroll was (re)started
    std::size_t steps = 0;     // scroll steps shown since then

    void Show(const std::string& l1, const std::string& l2) {
        const bool repeat = l1 + l2 == lastPair;
        const bool wasOn = timer->enabled();
        const int wasInterval = timer->interval();
        outputs.clear();
        display.Display(l1, l2);
        if (repeat) {
            Check(outputs.empty(), "the same pair again changes nothing");
            Check(timer->enabled() == wasOn && timer->interval() == wasInterval,
                  "the same pair keeps the scroll");
            return;
        }
        lastPair = l1 + l2;
        std::vector<int> lines;
        for (const Output& o : outputs) lines.push_back(o.line);
        std::vector<int> wanted;
        if (!l1.empty()) wanted.push_back(1);
        if (!l2.empty()) wanted.push_back(2);
        Check(lines == wanted, "a call writes the lines it gives, each once, line 1 first");
        CheckTimer();
        if (display.scrollLine() != 0) {
            const std::string& t = display.scrollText();
            Check(t.size() > kDisplayWidth + 2 && t.substr(t.size() - 2) == "  ",
                  "the scroll text is a long line and two blanks");
            Check(timer->interval() == kFirstStepMs, "the first step comes 2500 ms after the call");
            for (const Output& o : outputs) {
                if (o.line == display.scrollLine())
                    Check(o.text == t.substr(0, kDisplayWidth),
                          "a scrolling line starts at its beginning");
            }
            scrollStart = loop.nowMs();
            steps = 0;
        }
    }

    void Wait(int64_t ms) {
        outputs.clear();
        loop.advance(ms, kStepMs);
        for (const Output& o : outputs) {
            Check(display.scrollLine() == o.line, "a step writes the scrolling line");
            Check(o.at == scrollStart + kFirstStepMs + kStepMs * static_cast<int64_t>(steps),
                  "steps come 2500 ms after the call, then every 200 ms");
            Check(o.text == Window(display.scrollText(), steps % display.scrollText().size()),
                  "each step shows the next 16 characters, wrapping round");
            ++steps;
        }
        CheckTimer();
    }

    void CheckTimer() const {
        Check(display.scrollLine() >= 0 && display.scrollLine() <= 2,
              "the scroll line is 0, 1 or 2");
        Check(timer->enabled() == (display.scrollLine() != 0),
              "the timer runs exactly while a line scrolls");
    }
};

void CheckParse(const std::string& value, const std::string& a, const std::string& b) {
    const DisplayPair p = ParseDisplayValue(value);
    Check(value.find(p.line1) != std::string::npos && value.find(p.line2) != std::string::npos,
          "the lines of a value are taken from it");
    Check(p.line2.find('"') == std::string::npos, "line 2 holds no quote");
    const DisplayPair two = ParseDisplayValue("\"" + a + "\",\"" + b + "\"" + value);
    Check(two.line1 == a && two.line2 == b, "\"a\",\"b\" gives a and b");
    const DisplayPair one = ParseDisplayValue("\"" + a + "\"");
    Check(one.line1 == a && one.line2.empty(), "\"a\" gives a alone");
    if (value.find('"') == std::string::npos) {
        const DisplayPair bare = ParseDisplayValue(value);
        Check(bare.line1 == value && bare.line2.empty(), "a value without quotes is line 1");
    }
}

std::string WithoutQuotes(std::string s) {
    std::erase(s, '"');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Rig rig;
    std::size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    auto field = [&] {
        const std::size_t want = next();
        const std::size_t n = std::min(want, size - pos);
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    };
    while (pos < size) {
        switch (next() % 3) {
            case 0: {
                const std::string l1 = field();
                rig.Show(l1, field());
                break;
            }
            case 1:
                rig.Wait(next() * 100);
                break;
            default: {
                const std::string v = field();
                const std::size_t half = v.size() / 2;
                CheckParse(v, WithoutQuotes(v.substr(0, half)), WithoutQuotes(v.substr(half)));
                break;
            }
        }
    }
    return 0;
}
