// Fuzzes the line settings text and its termios mapping: any text parses or is refused; what
// parses has a rate of the table, a known parity, 5-8 data and 1 or 2 stop bits, reads the same
// in upper case and from its own canonical text; applied to any starting termios it gives a raw
// line with exactly that framing and speed.
//
// Input: a length byte and the text; the bytes after it (as far as there are) are the starting
// termios.
#include <termios.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "serial/line_settings.h"

using namespace kestrel;
using fuzz::Check;

namespace {

bool Same(const LineSettings& a, const LineSettings& b) {
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits &&
           a.stopBits == b.stopBits;
}

void CheckApplied(const termios& t, const LineSettings& s) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    Check((t.c_cflag & CSIZE) == kSizes[s.dataBits - 5], "the data bits are set");
    const tcflag_t parity = t.c_cflag & (PARENB | PARODD | CMSPAR);
    tcflag_t wanted = 0;
    switch (s.parity) {
        case Parity::None:
            break;
        case Parity::Even:
            wanted = PARENB;
            break;
        case Parity::Odd:
            wanted = PARENB | PARODD;
            break;
        case Parity::Mark:
            wanted = PARENB | PARODD | CMSPAR;
            break;
        case Parity::Space:
            wanted = PARENB | CMSPAR;
            break;
    }
    Check(parity == wanted, "the parity is set");
    Check(((t.c_cflag & CSTOPB) != 0) == (s.stopBits == 2), "the stop bits are set");
    Check((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD),
          "the receiver is on, modem lines ignored");
    Check((t.c_cflag & (CRTSCTS | HUPCL)) == 0, "no hardware flow control, DTR kept at close");
    Check((t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK |
                        BRKINT | IGNBRK)) == 0,
          "input bytes pass untranslated");
    Check((t.c_oflag & OPOST) == 0, "output bytes pass untranslated");
    Check((t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN)) == 0,
          "no line discipline");
    Check(t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0, "reads return at once");
    const auto speed = BaudToSpeed(s.baud);
    Check(speed && cfgetispeed(&t) == *speed && cfgetospeed(&t) == *speed,
          "both speeds are the rate");
    Check(SpeedToBaud(*speed) == s.baud, "the speed code maps back to the rate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(data[0], size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), n);
    termios t{};
    std::memcpy(&t, data + 1 + n, std::min(sizeof t, size - 1 - n));
    const std::optional<LineSettings> s = ParseLineSettings(text);

    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::optional<LineSettings> u = ParseLineSettings(upper);
    Check(s.has_value() == u.has_value() && (!s || Same(*s, *u)),
          "the text is read without regard to case");
    if (!s) return 0;

    Check(BaudToSpeed(s->baud).has_value(), "the rate is one of the table");
    Check(s->dataBits >= 5 && s->dataBits <= 8 && (s->stopBits == 1 || s->stopBits == 2),
          "data and stop bits are in range");
    const std::string canonical = std::to_string(s->baud) + "," + static_cast<char>(s->parity) +
                                  "," + std::to_string(s->dataBits) + "," +
                                  std::to_string(s->stopBits);
    const std::optional<LineSettings> again = ParseLineSettings(canonical);
    Check(again && Same(*again, *s), "the canonical text reads back the same");

    ApplyLineSettings(t, *s);
    CheckApplied(t, *s);
    return 0;
}
