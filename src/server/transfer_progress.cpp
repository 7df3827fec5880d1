#include "server/transfer_progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/number_format.h"

namespace kestrel {

namespace {

constexpr int64_t kQuietMs = 1000;
constexpr int64_t kTerminalStepMs = 200;
constexpr int64_t kLogStepMs = 10000;

}  // namespace

std::optional<int> TransferStatus::percent() const {
    if (!size || *size <= 0) return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(bytes * 100 / *size, 0, 100));
}

double TransferStatus::rate() const {
    if (elapsedMs <= 0) return 0;
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
}

std::string ProgressText(const TransferStatus& s) {
    std::string text = s.name + ": " + FormatGrouped(s.bytes);
    if (s.size) text += " of " + FormatGrouped(*s.size);
    text += " bytes";
    if (const auto p = s.percent()) text += " (" + std::to_string(*p) + " %)";
    text += ", " + FormatGrouped(static_cast<int64_t>(s.rate())) + " bytes/s";
    return text;
}

namespace {

std::string WhatMoved(const TransferStatus& s) {
    return s.listing ? "the listing " + s.name : s.name;
}

}  // namespace

std::string DoneText(const TransferStatus& s) {
    const char* verb = s.direction == Direction::Received ? "received " : "sent ";
    return verb + WhatMoved(s) + ", " + FormatGrouped(s.bytes) + " bytes, " +
           FormatFixed(static_cast<double>(s.elapsedMs) / 1000.0, 1) + " s";
}

std::string BrokenOffText(const TransferStatus& s) {
    std::string text = WhatMoved(s);
    if (s.listing) text[0] = 'T';
    return text + " broken off after " + FormatGrouped(s.bytes) + " bytes";
}

void ProgressPacer::reset() {
    lastMs_ = -1;
    lastTenth_ = 0;
}

bool ProgressPacer::due(const TransferStatus& s) {
    if (s.elapsedMs < kQuietMs) return false;
    if (terminal_) {
        if (lastMs_ >= 0 && s.elapsedMs - lastMs_ < kTerminalStepMs) return false;
        lastMs_ = s.elapsedMs;
        return true;
    }
    if (const auto p = s.percent()) {
        const int tenth = *p / 10;
        if (tenth > lastTenth_) {
            lastTenth_ = tenth;
            lastMs_ = s.elapsedMs;
            return true;
        }
    }
    if (s.elapsedMs - std::max<int64_t>(lastMs_, 0) >= kLogStepMs) {
        lastMs_ = s.elapsedMs;
        return true;
    }
    return false;
}

}  // namespace kestrel
