#include "organiser/diary.h"

#include <cstdio>

#include "organiser/char_map.h"

namespace kestrel {

namespace {

constexpr ErrorCode kDiaryError = ErrorCode::Diary;
constexpr std::size_t kEntryHead = 7;

Error Bad(std::size_t offset, const std::string& text) {
    return Error{kDiaryError,
                 "not a CM/XP diary (an LZ diary's layout is not supported): " + text +
                     " at offset " + std::to_string(offset),
                 "diary"};
}

// TEXT as RFC 5545 wants it: backslash, semicolon, comma and line breaks escaped.
std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == ';' || c == ',') out += '\\';
        out += c;
    }
    return out;
}

// A content line folded at 75 octets, never inside a UTF-8 sequence, ending in CR LF.
void Line(Bytes& out, const std::string& line) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        if (used + n > 75) {
            out += "\r\n ";
            used = 1;
        }
        out.append(line, i, n);
        used += n;
        i += n;
    }
    out += "\r\n";
}

std::string Stamp(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

}  // namespace

Result<Bytes> DiaryToICalendar(std::string_view block, const std::string& calendarName,
                               std::time_t stamp) {
    Bytes out;
    const std::string name = OrganiserToUtf8(calendarName);
    Line(out, "BEGIN:VCALENDAR");
    Line(out, "VERSION:2.0");
    Line(out, "PRODID:-//Kestrel//Organiser diary//EN");
    Line(out, "X-WR-CALNAME:" + Escaped(name));
    const std::string dtstamp = Stamp(stamp);
    std::size_t pos = 0;
    int index = 0;
    while (pos < block.size()) {
        const std::size_t length = ByteAt(block, pos);
        if (length == 0) break;
        if (pos + kEntryHead + length > block.size())
            return Bad(pos, "an entry of " + std::to_string(length) +
                                " characters runs past the end of the block");
        const unsigned year = ByteAt(block, pos + 1), month = ByteAt(block, pos + 2),
                       day = ByteAt(block, pos + 3), hour = ByteAt(block, pos + 4),
                       minute = ByteAt(block, pos + 5), alarm = ByteAt(block, pos + 6);
        if (month > 11 || day > 30 || hour > 23 || minute > 59)
            return Bad(pos, "an entry whose date or time is none");
        // The documented range is 0-99; a year byte past 99 is read as counted from 1900.
        const int fullYear = static_cast<int>(year < 80 ? 2000 + year : 1900 + year);
        char start[64];
        std::snprintf(start, sizeof start, "%04d%02u%02uT%02u%02u00", fullYear, month + 1, day + 1,
                      hour, minute);
        const std::string text =
            OrganiserToUtf8(std::string(block.substr(pos + kEntryHead, length)));
        Line(out, "BEGIN:VEVENT");
        Line(out, "UID:" + std::string(start) + "-" + std::to_string(++index) + "-" +
                      Escaped(name) + "@kestrel.organiser");
        Line(out, "DTSTAMP:" + dtstamp);
        Line(out, "DTSTART:" + std::string(start));
        Line(out, "SUMMARY:" + Escaped(text));
        if (alarm > 0) {
            Line(out, "BEGIN:VALARM");
            Line(out, "ACTION:DISPLAY");
            Line(out, "DESCRIPTION:" + Escaped(text));
            Line(out, "TRIGGER:-PT" + std::to_string(alarm - 1) + "M");
            Line(out, "END:VALARM");
        }
        Line(out, "END:VEVENT");
        pos += kEntryHead + length;
    }
    Line(out, "END:VCALENDAR");
    return out;
}

}  // namespace kestrel
