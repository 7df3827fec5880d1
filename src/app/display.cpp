#include "app/display.h"

namespace kestrel {

namespace {

constexpr int kFirstStepMs = 2500;
constexpr int kStepMs = 200;

bool IsAllBlanks(const std::string& s) {
    return s.find_first_not_of(' ') == std::string::npos;
}

std::string TrimRightBlanks(const std::string& s) {
    auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// A line of 17 or more characters that fits once its trailing blanks are gone is cut to 16.
void CutTrailingBlanks(std::string& l) {
    if (l.size() > kDisplayWidth && TrimRightBlanks(l).size() <= kDisplayWidth) {
        l.resize(kDisplayWidth);
    }
}

void Centre(std::string& l) {
    if (!l.empty() && l.front() != ' ' && l.back() != ' ') l = CenterInWidth(l, kDisplayWidth, ' ');
}

}  // namespace

std::string PadToWidth(const std::string& text, std::size_t width, char pad) {
    if (text.size() >= width) return text.substr(0, width);
    return text + std::string(width - text.size(), pad);
}

std::string CenterInWidth(const std::string& text, std::size_t width, char pad) {
    if (text.size() >= width) return text;
    return std::string((width - text.size()) / 2, pad) + text;
}

std::string TrimBlanks(const std::string& text) {
    const auto b = text.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

DisplayModel::DisplayModel(Timer& displayTimer, std::function<void(int, const std::string&)> output)
    : timer_(displayTimer), output_(std::move(output)) {
    timer_.setHandler([this] { onDisplayTimer(); });
}

void DisplayModel::Display(std::string l1, std::string l2) {
    std::string joined = l1 + l2;
    if (joined == lastPair_) return;
    lastPair_ = std::move(joined);

    const int mask = (l1.empty() ? 0 : 1) | (l2.empty() ? 0 : 2);
    CutTrailingBlanks(l1);
    CutTrailingBlanks(l2);

    if (mask == 3 && l1.size() > kDisplayWidth && IsAllBlanks(l2)) {
        std::size_t p = l1.substr(0, kDisplayWidth).rfind(' ');  // 0-based
        std::size_t cut = p == std::string::npos ? kDisplayWidth : p + 1;
        l2 = TrimBlanks(l1.substr(cut));
        l1 = TrimBlanks(l1.substr(0, cut));
    }

    Centre(l1);
    Centre(l2);

    if (mask & 1) output_(1, PadToWidth(l1, kDisplayWidth, ' '));
    if (mask & 2) output_(2, PadToWidth(l2, kDisplayWidth, ' '));

    if (l1.size() > kDisplayWidth) {
        scrollText_ = l1 + "  ";
        scrollLine_ = 1;
    } else if (l2.size() <= kDisplayWidth) {
        if (mask == 3 || mask == scrollLine_) scrollLine_ = 0;
    } else {
        scrollText_ = l2 + "  ";
        scrollLine_ = 2;
    }

    if (scrollLine_ != 0) {
        scrollPos_ = 1;
        timer_.arm(kFirstStepMs);
    } else {
        timer_.setEnabled(false);
    }
}

void DisplayModel::onDisplayTimer() {
    if (scrollLine_ == 0) {  // nothing to scroll: a stray tick
        timer_.setEnabled(false);
        return;
    }
    const std::string& t = scrollText_;
    std::size_t p = scrollPos_;
    std::string window;
    if (p <= t.size()) {
        window = t.substr(p - 1, kDisplayWidth);
        if (window.size() < kDisplayWidth) window = (window + t).substr(0, kDisplayWidth);
    } else {
        p = 1;
        window = t.substr(0, kDisplayWidth);
    }
    output_(scrollLine_, PadToWidth(window, kDisplayWidth, ' '));
    scrollPos_ = p + 1;
    timer_.setInterval(kStepMs);
}

}  // namespace kestrel
