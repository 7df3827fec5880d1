#include "serial/line_settings.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace kestrel {

namespace {

constexpr std::array kBauds{
    BaudEntry{50, B50},         BaudEntry{75, B75},         BaudEntry{110, B110},
    BaudEntry{134, B134},       BaudEntry{150, B150},       BaudEntry{200, B200},
    BaudEntry{300, B300},       BaudEntry{600, B600},       BaudEntry{1200, B1200},
    BaudEntry{1800, B1800},     BaudEntry{2400, B2400},     BaudEntry{4800, B4800},
    BaudEntry{9600, B9600},     BaudEntry{19200, B19200},   BaudEntry{38400, B38400},
    BaudEntry{57600, B57600},   BaudEntry{115200, B115200}, BaudEntry{230400, B230400},
    BaudEntry{460800, B460800}, BaudEntry{921600, B921600},
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A whole field of decimal digits; nullopt for anything else (sign, blanks inside, overflow).
std::optional<int> Number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::span<const BaudEntry> BaudTable() {
    return kBauds;
}

std::optional<speed_t> BaudToSpeed(int rate) {
    for (const auto& e : kBauds)
        if (e.rate == rate) return e.code;
    return std::nullopt;
}

std::optional<int> SpeedToBaud(speed_t code) {
    for (const auto& e : kBauds)
        if (e.code == code) return e.rate;
    return std::nullopt;
}

std::optional<LineSettings> ParseLineSettings(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        auto comma = text.find(',');
        fields.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (fields.size() != 4) return std::nullopt;

    LineSettings s;
    auto baud = Number(fields[0]);
    if (!baud || !BaudToSpeed(*baud)) return std::nullopt;
    s.baud = *baud;

    if (fields[1].size() != 1) return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(fields[1][0]))) {
        case 'N':
            s.parity = Parity::None;
            break;
        case 'E':
            s.parity = Parity::Even;
            break;
        case 'O':
            s.parity = Parity::Odd;
            break;
        case 'M':
            s.parity = Parity::Mark;
            break;
        case 'S':
            s.parity = Parity::Space;
            break;
        default:
            return std::nullopt;
    }

    auto data = Number(fields[2]);
    if (!data || *data < 5 || *data > 8) return std::nullopt;
    s.dataBits = *data;

    auto stop = Number(fields[3]);
    if (!stop || (*stop != 1 && *stop != 2)) return std::nullopt;
    s.stopBits = *stop;
    return s;
}

void ApplyLineSettings(termios& t, const LineSettings& s) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &=
        ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    switch (s.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    switch (s.parity) {
        case Parity::None:
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t code = BaudToSpeed(s.baud).value_or(B9600);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
}

}  // namespace kestrel
