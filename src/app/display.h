#pragma once
// The imitation of the Organiser's two-line, sixteen-column display: Display() decides which
// lines change, cuts, centres and word-wraps them, and lets at most one over-long line scroll
// sideways on DisplayTimer (2500 ms before the first step, then 200 ms per step). Every output
// is exactly 16 characters.
#include <cstddef>
#include <functional>
#include <string>

#include "common/file_ops.h"  // FileNameOf, the name a file is shown by
#include "platform/event_loop.h"

namespace kestrel {

inline constexpr std::size_t kDisplayWidth = 16;

// The text cut to width, or extended on the right with pad to width.
std::string PadToWidth(const std::string& text, std::size_t width, char pad);
// The text unchanged when it has at least width characters, else (width - length) / 2 pads in
// front of it (nothing on the right).
std::string CenterInWidth(const std::string& text, std::size_t width, char pad);
// The text without leading and trailing blanks (the texts of the display's lines).
std::string TrimBlanks(const std::string& text);

class DisplayModel {
  public:
    // The model takes over the timer's handler; output receives (line 1 or 2, 16 characters).
    DisplayModel(Timer& displayTimer,
                 std::function<void(int line, const std::string& text16)> output);

    // An empty line leaves that display line unchanged; a line of blanks shows an empty line.
    // A call with the same joined pair as the previous one changes nothing.
    void Display(std::string line1, std::string line2);
    // One scrolling step.
    void onDisplayTimer();

    int scrollLine() const { return scrollLine_; }
    const std::string& scrollText() const { return scrollText_; }

  private:
    Timer& timer_;
    std::function<void(int, const std::string&)> output_;
    std::string lastPair_;
    std::string scrollText_;
    int scrollLine_ = 0;         // 0 none, 1 or 2
    std::size_t scrollPos_ = 1;  // 1-based start of the next window
};

}  // namespace kestrel
