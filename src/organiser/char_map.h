#pragma once
// The Organiser's character codes as UTF-8 text. Printable ASCII (0x20-0x7E) stays as it is;
// 0xA1-0xDF, the half-width katakana of the display's character generator (ROM code A00 of the
// HD44780 controller, the same as JIS X 0201), become U+FF61-U+FF9F; every other code is kept as
// \xNN (two upper-case hexadecimal digits), so that no byte is dropped.
#include <string>
#include <string_view>

namespace kestrel {

[[nodiscard]] std::string OrganiserToUtf8(std::string_view text);

}  // namespace kestrel
