#include "platform/number_format.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace kestrel {

namespace {
NumberFormat& Current() {
    static NumberFormat nf;
    return nf;
}
}  // namespace

const NumberFormat& UserNumberFormat() { return Current(); }
void SetUserNumberFormat(const NumberFormat& nf) { Current() = nf; }

NumberFormat NumberFormatFromEnvironment() {
    NumberFormat nf;
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return nf;
    locale_t old = uselocale(loc);
    const lconv* lc = localeconv();
    if (lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1]) nf.decimal = lc->decimal_point[0];
    if (lc->thousands_sep) {
        // Multi-byte separators (a narrow no-break space) are shown as a plain blank.
        nf.thousands = lc->thousands_sep[0] == 0 ? 0 : (lc->thousands_sep[1] ? ' ' : lc->thousands_sep[0]);
    }
    uselocale(old);
    freelocale(loc);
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
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    for (char& c : s) {
        if (c == '.') c = nf.decimal;
    }
    return s;
}

}  // namespace kestrel
