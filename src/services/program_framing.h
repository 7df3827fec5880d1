#pragma once
// How the payloads of a conversation travel to a service program and its replies back: one line
// each, ended by a line feed (LF). A payload is written as its bytes, unchanged, unless it holds a
// byte that a line cannot (NUL, LF) or starts with a backslash. Such a payload is written in the
// escape form, in which "\\" stands for a backslash and "\xHH" (two hexadecimal digits) for any
// byte, and which always starts with a backslash: Kestrel writes the first byte, and every byte
// below 0x20 and 0x7F, as \xHH (a backslash as \\). A reply line is read the same way: as it
// is, or in the escape form when it starts with a backslash, where a program may write any byte as
// itself or as \xHH.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// The most a reply may hold: what the Organiser takes in one record.
inline constexpr std::size_t kMaxReplyBytes = 255;
// The longest line a reply of kMaxReplyBytes can take (the escape form, every byte as \xHH).
inline constexpr std::size_t kMaxReplyLine = 4 * kMaxReplyBytes;

// The line for one payload, with its LF.
[[nodiscard]] std::string EncodePayload(std::string_view payload);
// The reply in one line (without its LF). An Error when the escape form is malformed (a backslash
// followed by anything but a backslash or x and two hexadecimal digits).
[[nodiscard]] Result<Bytes> DecodeReply(std::string_view line);

}  // namespace kestrel
