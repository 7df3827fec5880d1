#pragma once
// The logic of the protocol trace window: which trace calls become lines (category boxes and
// the three "Show what?" modes), how lines and frames are written, time stamps relative to the
// log start, and the bounded log text. No window here: each new line goes to a line sink and is
// kept in log(); a window or the headless program shows them.
//
// A hidden model traces nothing; once loaded, a trace call then costs one visibility test.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "diag/trace_sink.h"

namespace kestrel {

class DebugTraceModel final : public TraceSink {
  public:
    using LineSink = std::function<void(const std::string& line)>;
    // Seconds since midnight, local time.
    using Clock = std::function<double()>;

    enum Mode { kEverything = 1, kData = 2, kCustom = 3 };
    enum class WindowState { Normal, Minimized, Maximized };

    struct CategoryBox {
        std::string caption;
        int value = 0;  // 0 unchecked, 1 checked, 2 grayed
        bool visible = false;
    };
    static constexpr int kBoxes = 12;
    static constexpr std::size_t kTrimAbove = 16000;
    static constexpr std::size_t kTrimFrom = 1000;

    DebugTraceModel(std::function<int()> linkState, Clock clock, LineSink sink = {});

    void DebugTrace(std::string_view categories, std::string_view text,
                    const Bytes& data = {}) override;

    // The first trace or the first showing loads the window (log start time, empty boxes).
    void setVisible(bool on);
    bool visible() const { return visible_; }

    // "Show what?" option clicked.
    void clickMode(Mode mode);
    Mode mode() const { return mode_; }
    // A user click on category box `index` (0..11): unchecked becomes checked, otherwise
    // unchecked; a box left checked then shows as checked in "Custom" and grayed otherwise.
    void clickBox(int index);
    const std::array<CategoryBox, kBoxes>& boxes() const { return boxes_; }
    void setLogToDisk(bool on) { logToDisk_ = on; }
    bool logToDisk() const { return logToDisk_; }
    // The "Clear" button.
    void Clear();
    // The window was resized into the given state.
    void resized(WindowState state);

    // The log start time := now, in whole seconds.
    void startlog();
    // Appends the time-stamped line.
    void addline(std::string_view line);
    // The whole log, lines ended by CR LF.
    const std::string& log() const { return log_; }

    // The frame as a trace line shows it (control byte decoded, payload bytes escaped).
    static std::string DecodeFrame(std::string_view frame);
    // Ten characters for link states 0..4, empty otherwise.
    static std::string LinkStateName(int state);
    // "######0.00".
    static std::string FormatElapsed(double seconds);

  private:
    void load();
    int checkedValue() const { return mode_ == kCustom ? 1 : 2; }

    std::function<int()> linkState_;
    Clock clock_;
    LineSink sink_;
    bool visible_ = false;
    bool loaded_ = false;
    bool logToDisk_ = false;
    Mode mode_ = kData;
    std::array<CategoryBox, kBoxes> boxes_{};
    long startSeconds_ = 0;
    std::string log_;
};

}  // namespace kestrel
