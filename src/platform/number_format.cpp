#include "platform/number_format.h"

#include <algorithm>
#include <charconv>
#include <clocale>

namespace kestrel {

namespace {
NumberFormat& Current() {
    static NumberFormat nf;
    return nf;
}
}  // namespace

const NumberFormat& UserNumberFormat() {
    return Current();
}
void SetUserNumberFormat(const NumberFormat& nf) {
    Current() = nf;
}

NumberFormat NumberFormatFromEnvironment() {
    NumberFormat nf;
    // The process locale is set for the moment of the reading and put back, rather than read
    // through newlocale: glibc's newlocale leaks the folder list it builds from LOCPATH.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = current ? current : "C";
    if (std::setlocale(LC_NUMERIC, "") == nullptr) return nf;
    const lconv* lc = std::localeconv();
    if (lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
        nf.decimal = lc->decimal_point[0];
    if (lc->thousands_sep) {
        // Multi-byte separators (a narrow no-break space) are shown as a plain blank.
        nf.thousands =
            lc->thousands_sep[0] == 0 ? 0 : (lc->thousands_sep[1] ? ' ' : lc->thousands_sep[0]);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    // A locale without grouping still shows "#,0" with a comma in the C locale's manner.
    if (nf.thousands == 0) nf.thousands = nf.decimal == ',' ? '.' : ',';
    return nf;
}

std::string FormatGrouped(int64_t value, const NumberFormat& nf) {
    const bool neg = value < 0;
    uint64_t v = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0 && nf.thousands) out += nf.thousands;
        out += digits[i];
    }
    return neg ? "-" + out : out;
}

std::string FormatFixed(double value, int decimals, const NumberFormat& nf) {
    // to_chars, unlike printf, never follows the process locale (a window toolkit sets it from
    // the environment): the separator is the format's alone.
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                         std::clamp(decimals, 0, 100));
    if (ec != std::errc()) return {};
    std::string s(buf, end);
    for (char& c : s) {
        if (c == '.') c = nf.decimal;
    }
    return s;
}

}  // namespace kestrel
