#include "diag/debug_trace.h"

#include <cmath>
#include <cstdio>

#include "platform/number_format.h"

namespace kestrel {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr double kSecondsPerDay = 86400.0;

}  // namespace

DebugTraceModel::DebugTraceModel(std::function<int()> linkState, Clock clock, LineSink sink)
    : linkState_(std::move(linkState)), clock_(std::move(clock)), sink_(std::move(sink)) {}

void DebugTraceModel::load() {
    loaded_ = true;
    startlog();
    for (CategoryBox& b : boxes_) b = CategoryBox{};
}

void DebugTraceModel::setVisible(bool on) {
    if (on && !loaded_) load();
    visible_ = on;
}

void DebugTraceModel::DebugTrace(std::string_view categories, std::string_view text,
                                 const Bytes& data) {
    if (!visible_) {
        // The first trace loads the window hidden, which starts the log clock.
        if (!loaded_) load();
        return;
    }

    bool show = false;
    bool hasState = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = categories.find(',', start);
        const std::string_view c = categories.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (EqualNoCase(c, "STATE")) hasState = true;
        for (CategoryBox& box : boxes_) {
            if (c.empty()) break;  // an empty name has no box
            if (box.caption.empty()) {
                box.caption = std::string(c);
                box.visible = true;
                if (EqualNoCase(c, "ERROR")) {
                    box.value = checkedValue();
                    show = true;
                }
                break;
            }
            if (EqualNoCase(box.caption, c)) {
                if (box.value == 1) show = true;
                break;
            }
        }
        if (EqualNoCase(c, "DATA") && mode_ == kData) show = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (mode_ == kEverything) show = true;
    if (!show) return;

    std::string line;
    if (text == "send" || text == "recv" || text == "resend") {
        line = std::string(text) + " \t" + DecodeFrame(data);
    } else if (hasState) {
        line = std::string(text) + "\tStatus=" + LinkStateName(linkState_ ? linkState_() : -1);
    } else {
        line = std::string(text);
    }
    addline(line);
}

void DebugTraceModel::clickMode(Mode mode) {
    mode_ = mode;
    for (CategoryBox& b : boxes_) {
        if (b.value > 0) b.value = checkedValue();
    }
}

void DebugTraceModel::clickBox(int index) {
    if (index < 0 || index >= kBoxes) return;
    CategoryBox& b = boxes_[static_cast<std::size_t>(index)];
    b.value = b.value == 0 ? checkedValue() : 0;
}

void DebugTraceModel::Clear() {
    log_.clear();
    addline("=================== start logging ===================");
}

void DebugTraceModel::resized(WindowState state) {
    if (state != WindowState::Normal) {
        addline(logToDisk_ ? "==== logging stopped (disk log is still active) ====="
                           : "================== logging stopped ==================");
    } else {
        addline("=================== start logging ===================");
    }
}

void DebugTraceModel::startlog() {
    const double now = clock_ ? clock_() : 0.0;
    startSeconds_ = std::lround(now);
}

void DebugTraceModel::addline(std::string_view line) {
    if (log_.size() > kTrimAbove) {
        // Keep the log bounded: drop the oldest part up to the first empty line, or else the
        // first line break, at or after character 1000.
        std::size_t cut = log_.find("\r\n\r\n", kTrimFrom - 1);
        if (cut != std::string::npos) {
            cut += 4;
        } else {
            cut = log_.find("\r\n", kTrimFrom - 1);
            cut = cut == std::string::npos ? log_.size() : cut + 2;
        }
        log_.erase(0, cut);
    }
    double elapsed = (clock_ ? clock_() : 0.0) - static_cast<double>(startSeconds_);
    if (elapsed < 0) elapsed += kSecondsPerDay;  // the log runs past midnight
    std::string full = FormatElapsed(elapsed);
    full += '\t';
    full += line;
    log_ += full;
    log_ += "\r\n";
    if (sink_) sink_(full);
}

std::string DebugTraceModel::DecodeFrame(std::string_view frame) {
    const std::size_t len = frame.size();
    if (len < 5) return {};
    std::string out;
    const int b = ByteAt(frame, 4);
    if (b < 8) {
        out = std::to_string(b) + " ACK";
    } else if (b == 8) {
        out = "DISCON\t";
    } else if (b == 16) {
        return "CONNECT";
    } else {
        out = std::to_string(b - 24) + " DATA\tlen=" + std::to_string(static_cast<long>(len) - 9) +
              "\t";
    }
    // Positions 6 .. L-4 (from 1): the stuffed payload.
    for (std::size_t i = 5; i + 4 < len; ++i) {
        const int c = ByteAt(frame, i);
        if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string DebugTraceModel::LinkStateName(int state) {
    switch (state) {
        case 0:
            return "idle      ";
        case 1:
            return "wait link ";
        case 2:
            return "linking   ";
        case 3:
            return "ready     ";
        case 4:
            return "wait_ack  ";
        default:
            return {};
    }
}

std::string DebugTraceModel::FormatElapsed(double seconds) {
    return FormatFixed(seconds, 2, UserNumberFormat());
}

}  // namespace kestrel
