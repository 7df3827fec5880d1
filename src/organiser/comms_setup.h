#pragma once
// Comms-link setup files (block files of type 4). Their layout is not documented where it could
// be confirmed, so the text names each byte by its offset and keeps its value: nothing is guessed.
#include <string_view>

#include "common/bytes.h"

namespace kestrel {

// "key = value" lines (CR LF): the block's length, then one line a byte, "byte_NN = V" with its
// decimal value and, for printable ASCII, the character.
[[nodiscard]] Bytes CommsSetupToText(std::string_view block);

}  // namespace kestrel
