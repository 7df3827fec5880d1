#pragma once
// The line settings text of a port ("9600,N,8,1": baud rate, parity letter, data bits, stop bits)
// and how it becomes a raw termios configuration. The baud table here is the only list of rates.
#include <termios.h>

#include <optional>
#include <span>
#include <string_view>

namespace kestrel {

struct BaudEntry {
    int rate;
    speed_t code;
};

// Every rate a port accepts, ascending, each with its termios speed code.
std::span<const BaudEntry> BaudTable();
[[nodiscard]] std::optional<speed_t> BaudToSpeed(int rate);
[[nodiscard]] std::optional<int> SpeedToBaud(speed_t code);

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };

struct LineSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    int stopBits = 1;
};

// Parses "rate,parity,data,stop": case-insensitive, blanks around each field tolerated, exactly
// four fields. nullopt for a malformed text, an unknown rate or parity letter, data bits outside
// 5..8 or stop bits other than 1 and 2.
[[nodiscard]] std::optional<LineSettings> ParseLineSettings(std::string_view text);

// Turns t into a raw line with the given framing: no translation of any byte, no echo, no
// signals, no flow control of either kind, modem lines ignored (CLOCAL), receiver on, DTR kept
// when the device is closed (no HUPCL), reads that return at once with what is there.
void ApplyLineSettings(termios& t, const LineSettings& s);

}  // namespace kestrel
