#include "frame_splitter.h"

#include "link/frames.h"

namespace kestrel::lineproxy {

void FrameSplitter::emitPlain(std::vector<Piece>& out, std::string_view bytes) {
    if (bytes.empty()) return;
    if (!out.empty() && !out.back().frame) {
        out.back().bytes.append(bytes);
    } else {
        out.push_back({false, Bytes(bytes)});
    }
}

std::vector<Piece> FrameSplitter::feed(std::string_view bytes) {
    std::vector<Piece> out;
    for (std::size_t next = 0; next < bytes.size();) {
        const std::size_t i = next++;
        const auto b = static_cast<uint8_t>(bytes[i]);
        switch (state_) {
            case State::Outside:
                if (b == kSYN) {
                    held_.assign(1, static_cast<char>(b));
                    state_ = State::Syn;
                } else {
                    emitPlain(out, bytes.substr(i, 1));
                }
                continue;
            case State::Syn:
                if (b == kDLE) {
                    held_ += static_cast<char>(b);
                    state_ = State::SynDle;
                } else if (b != kSYN) {
                    emitPlain(out, held_);
                    emitPlain(out, bytes.substr(i, 1));
                    held_.clear();
                    state_ = State::Outside;
                } else {
                    emitPlain(out, held_);  // the new SYN may start the header
                }
                continue;
            case State::SynDle:
                if (b == kSTX) {
                    held_ += static_cast<char>(b);
                    state_ = State::Body;
                } else {
                    emitPlain(out, held_);
                    held_.clear();
                    state_ = State::Outside;
                    next = i;  // this byte may start a header of its own
                }
                continue;
            case State::Body:
                held_ += static_cast<char>(b);
                if (b == kDLE) state_ = State::BodyDle;
                break;
            case State::BodyDle:
                held_ += static_cast<char>(b);
                state_ = b == kETX ? State::Check1 : State::Body;
                break;
            case State::Check1:
                held_ += static_cast<char>(b);
                state_ = State::Check2;
                break;
            case State::Check2:
                held_ += static_cast<char>(b);
                out.push_back({true, std::move(held_)});
                held_.clear();
                state_ = State::Outside;
                continue;
        }
        if (held_.size() > kMaxFrame) {
            emitPlain(out, held_);
            held_.clear();
            state_ = State::Outside;
        }
    }
    return out;
}

std::vector<Piece> FrameSplitter::flush() {
    std::vector<Piece> out;
    emitPlain(out, held_);
    held_.clear();
    state_ = State::Outside;
    return out;
}

}  // namespace kestrel::lineproxy
