#pragma once
// The Organiser's 8-bit characters in PC file names. The display shows each byte as the character
// of the same number (ISO 8859-1, one character a byte); file names use that same mapping in
// UTF-8, so that a name with bytes above 127 becomes a valid UTF-8 name on the PC and comes back
// to the Organiser as the bytes it sent.
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Every byte above 127 as the two-byte UTF-8 form of the character of that number; ASCII stays.
[[nodiscard]] std::string OrganiserNameToUtf8(std::string_view bytes);
// The bytes a UTF-8 name stands for; nullopt when it is no valid UTF-8 or holds a character
// above U+00FF, which the Organiser has no byte for.
[[nodiscard]] std::optional<std::string> Utf8NameToOrganiser(std::string_view utf8);
// What the display shows for a PC name: its Organiser bytes; a name that is no valid UTF-8 as it
// is (one character a byte), and "?" for each character the Organiser has no byte for.
[[nodiscard]] std::string DisplayBytesOf(std::string_view name);

}  // namespace kestrel
