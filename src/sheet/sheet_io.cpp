#include "sheet/sheet_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/file_ops.h"

namespace kestrel::sheetio {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// No sheet of 99 rows and 26 columns comes near this; a larger file is not a sheet.
constexpr off_t kMaxSheetFileBytes = 16 * 1024 * 1024;

}  // namespace

Result<Bytes> ReadFileBytes(const FolderEntry& file, std::size_t maxLines) {
    const std::string& path = file.path();
    Result<UniqueFd> fd = OpenRegularFile(file);
    if (!fd) return std::move(fd).error();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ErrnoError(errno, "fstat", path);
    const Error tooLarge{E2BIG, path + ": larger than any sheet file (16 MB)", "read"};
    if (maxLines == 0 && st.st_size > kMaxSheetFileBytes) return tooLarge;
    std::size_t lineEnds = 0;
    // A line end takes at most two characters: this many ends hold more than maxLines lines.
    auto enough = [&lineEnds, maxLines](std::string_view piece) {
        for (char c : piece) {
            if (c == '\n' || c == '\r') ++lineEnds;
        }
        return lineEnds >= 2 * (maxLines + 1);
    };
    // Never more than the cap and one byte, whatever the file holds: one byte more tells a file
    // whose lines do not end within the cap (or that grew while being read).
    const auto cap = static_cast<std::size_t>(kMaxSheetFileBytes);
    Result<Bytes> bytes = ReadUpTo(fd->get(), cap + 1, maxLines > 0 ? enough : ReadEnough{});
    if (!bytes) return ErrnoError(bytes.error().errnum, "read", path);
    if (bytes->size() > cap) return tooLarge;
    return bytes;
}

namespace {

// A sheet the user marked read-only stays as it is, whoever runs the program.
ReplaceOptions SheetReplacement() {
    ReplaceOptions options;
    options.refuseReadOnly = true;
    return options;
}

}  // namespace

Status WriteFileBytes(const FolderEntry& file, std::string_view content, int keepVersions) {
    ReplaceOptions options = SheetReplacement();
    options.keepVersions = keepVersions;
    return ReplaceFileAtomic(file, content, options);
}

Status ProveWritable(const FolderEntry& path) {
    // The pending file goes again at once.
    Result<PendingReplacement> pending = PendingReplacement::Begin(path, SheetReplacement());
    if (!pending) return std::move(pending).error();
    return {};
}

std::vector<std::string_view> SplitLines(std::string_view text, std::size_t maxLines) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size() && (maxLines == 0 || lines.size() < maxLines)) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string ToUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

namespace {

// Length of the number at the start of s (0: none), written with the given separator.
std::size_t ScanNumber(std::string_view s, char decimal) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == decimal) {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

std::optional<double> Convert(std::string_view s, char decimal) {
    std::string t;
    t.reserve(s.size());
    for (char c : s) {
        if (c == '+') continue;  // from_chars takes no plus sign
        t += c == decimal ? '.' : c;
    }
    double v = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view s, char decimal) {
    std::size_t n = ScanNumber(s, decimal);
    if (n == 0 || n != s.size()) return std::nullopt;
    return Convert(s, decimal);
}

std::optional<double> NumberPrefix(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return 0.0;
    s.remove_prefix(b);
    std::size_t n = ScanNumber(s, '.');
    if (n == 0) return 0.0;
    return Convert(s.substr(0, n), '.');
}

std::string GeneralNumberText(double value, char decimal) {
    if (!std::isfinite(value)) return "ERR";
    if (value == 0) return "0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // [-]d[.ddd]e[+-]XX, shortest round trip
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    std::size_t e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    std::string out;
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out = "0";
            out += decimal;
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= intLen) {
                out = digits + std::string(intLen - digits.size(), '0');
            } else {
                out = digits.substr(0, intLen) + decimal + digits.substr(intLen);
            }
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += decimal + digits.substr(1);
        out += exponent < 0 ? "E-" : "E+";
        std::string ed = std::to_string(exponent < 0 ? -exponent : exponent);
        if (ed.size() < 2) ed = "0" + ed;
        out += ed;
    }
    return sign + out;
}

}  // namespace kestrel::sheetio
