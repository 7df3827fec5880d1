#include "diag/line_watch.h"

namespace kestrel {

LineWatch::LineWatch(std::function<int64_t()> now, int64_t quietMs)
    : now_(std::move(now)), quietMs_(quietMs) {}

void LineWatch::bytesArrived(std::size_t count) {
    if (count == 0) return;
    const int64_t t = now_();
    // A pause as long as the watch period ends a run: a single burst of noise is no pattern.
    if (!inRun_ || t - lastBytes_ >= quietMs_) {
        inRun_ = true;
        runStart_ = t;
    }
    lastBytes_ = t;
    if (t - runStart_ >= quietMs_) set(true);
}

void LineWatch::frameCut() {
    inRun_ = false;
    set(false);
}

void LineWatch::reset() {
    inRun_ = false;
    set(false);
}

void LineWatch::set(bool on) {
    if (on == warning_) return;
    warning_ = on;
    if (listener_) listener_(on);
}

void LineWatchTrace::DebugTrace(std::string_view categories, std::string_view text,
                                const Bytes& data) {
    if (text == "recv") watch_.frameCut();
    inner_.DebugTrace(categories, text, data);
}

Result<Bytes> LineWatchPort::GetInput(int16_t maxCount) {
    Result<Bytes> data = target().GetInput(maxCount);
    if (data) watch_.bytesArrived(data->size());
    return data;
}

void LineWatchPort::ClosePort() {
    watch_.reset();
    target().ClosePort();
}

Status LineWatchPort::setPortOpen(bool open) {
    if (!open) watch_.reset();
    return target().setPortOpen(open);
}

}  // namespace kestrel
