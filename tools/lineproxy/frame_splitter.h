#pragma once
// Cuts the byte stream that one end writes into link frames (SYN DLE STX, the stuffed body,
// DLE ETX, two check bytes) and the bytes between them, in order, so that a frame can be
// duplicated or held back whole. The stream is taken as the sender wrote it, undamaged: the
// faults are applied afterwards. Bytes that cannot start a frame are passed on at once; the
// start of a frame is kept until the frame is complete.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace kestrel::lineproxy {

struct Piece {
    bool frame = false;  // a whole frame, or bytes outside any frame
    Bytes bytes;
};

class FrameSplitter {
  public:
    // A frame start that grows past this without its end is passed on as plain bytes.
    static constexpr std::size_t kMaxFrame = 8192;

    // The pieces that are complete after these bytes, in stream order.
    std::vector<Piece> feed(std::string_view bytes);
    // Gives up on a held frame start (the sender stopped in the middle): its bytes as one plain
    // piece, or nothing when none is held.
    std::vector<Piece> flush();
    bool holding() const { return !held_.empty(); }

  private:
    enum class State { Outside, Syn, SynDle, Body, BodyDle, Check1, Check2 };
    void emitPlain(std::vector<Piece>& out, std::string_view bytes);
    State state_ = State::Outside;
    Bytes held_;  // a header or frame in progress
};

}  // namespace kestrel::lineproxy
