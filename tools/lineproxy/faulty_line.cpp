#include "faulty_line.h"

#include <algorithm>

namespace kestrel::lineproxy {

FaultyLine::FaultyLine(const FaultMix& mix, uint64_t seed) : mix_(mix), cable_(0) {
    SeededRandom seeds(seed);
    cable_ = SeededRandom(seeds.next());
    directions_.emplace_back(seeds.next());
    directions_.emplace_back(seeds.next());
}

bool FaultyLine::pulledAt(int64_t ms) const {
    return std::any_of(pulls_.begin(), pulls_.end(),
                       [ms](const Pull& p) { return ms >= p.fromMs && ms < p.untilMs; });
}

Bytes FaultyLine::damage(Direction& d, const Bytes& bytes) {
    Bytes out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (d.random.chance(mix_.dropPerByte)) {
            ++stats_.drops;
            continue;
        }
        if (d.random.chance(mix_.flipPerByte)) {
            c = static_cast<char>(static_cast<uint8_t>(c) ^ (1u << d.random.between(0, 7)));
            ++stats_.flips;
        }
        out += c;
    }
    return out;
}

void FaultyLine::place(Direction& d, const Piece& piece, int64_t nowMs) {
    if (pulledAt(nowMs)) {
        stats_.lostInPull += static_cast<int64_t>(piece.bytes.size());
        return;
    }
    int copies = 1;
    int64_t delay = 0;
    if (piece.frame) {
        ++stats_.frames;
        if (cable_.chance(mix_.pullPerFrame)) {
            const int64_t length = cable_.between(mix_.pullMinMs, mix_.pullMaxMs);
            pulls_.push_back({nowMs, nowMs + length});
            ++stats_.pulls;
            stats_.pulledMs += length;
            stats_.lostInPull += static_cast<int64_t>(piece.bytes.size());
            return;
        }
        if (d.random.chance(mix_.duplicatePerFrame)) {
            copies = 2;
            ++stats_.duplicates;
        }
        if (d.random.chance(mix_.delayPerFrame)) {
            delay = d.random.between(mix_.delayMinMs, mix_.delayMaxMs);
            ++stats_.delays;
        }
    }
    d.lastDueMs = std::max(d.lastDueMs, nowMs + delay);
    for (int i = 0; i < copies; ++i) d.queue.push_back({d.lastDueMs, damage(d, piece.bytes)});
}

void FaultyLine::feed(End from, std::string_view bytes, int64_t nowMs) {
    Direction& d = directions_[from];
    stats_.bytesIn += static_cast<int64_t>(bytes.size());
    for (const Piece& piece : d.splitter.feed(bytes)) place(d, piece, nowMs);
    if (!d.splitter.holding()) {
        d.heldSinceMs = -1;
    } else if (d.heldSinceMs < 0) {
        d.heldSinceMs = nowMs;
    }
}

Bytes FaultyLine::take(End to, int64_t nowMs) {
    Direction& d = directions_[OtherEnd(to)];
    if (d.heldSinceMs >= 0 && nowMs - d.heldSinceMs >= kHoldMs) {
        for (const Piece& piece : d.splitter.flush()) place(d, piece, nowMs);
        d.heldSinceMs = -1;
    }
    Bytes out;
    while (!d.queue.empty() && d.queue.front().dueMs <= nowMs) {
        Item& item = d.queue.front();
        if (pulledAt(item.dueMs)) {
            stats_.lostInPull += static_cast<int64_t>(item.bytes.size());
        } else {
            out += item.bytes;
        }
        d.queue.pop_front();
    }
    // Pulls that are over no longer matter to anything still waiting.
    const int64_t oldest =
        std::min(directions_[0].queue.empty() ? nowMs : directions_[0].queue.front().dueMs,
                 directions_[1].queue.empty() ? nowMs : directions_[1].queue.front().dueMs);
    std::erase_if(pulls_, [oldest](const Pull& p) { return p.untilMs <= oldest; });
    return out;
}

int64_t FaultyLine::nextDueMs() const {
    int64_t next = -1;
    auto consider = [&next](int64_t t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    for (const Direction& d : directions_) {
        if (!d.queue.empty()) consider(d.queue.front().dueMs);
        if (d.heldSinceMs >= 0) consider(d.heldSinceMs + kHoldMs);
    }
    return next;
}

}  // namespace kestrel::lineproxy
