#pragma once
// The one seam through which the user's locale reaches number texts (statistics, CSV and text
// sheets). Tests set it; the program fills it from the environment at start-up. Files and frames
// that must always use a decimal point (DIF, replies to the Organiser) do not use it.
#include <cstdint>
#include <string>

namespace kestrel {

struct NumberFormat {
    char decimal = '.';
    char thousands = ',';  // 0: no grouping
};

const NumberFormat& UserNumberFormat();
void SetUserNumberFormat(const NumberFormat& nf);
// Reads LC_NUMERIC (LC_ALL, LANG) of the environment; the process locale is the same afterwards.
// It is set for a moment during the call: call it before other threads start.
NumberFormat NumberFormatFromEnvironment();

// "#,0": whole number with the locale's digit grouping.
std::string FormatGrouped(int64_t value, const NumberFormat& nf = UserNumberFormat());
// "#0.00"-like: at least one integer digit and exactly `decimals` decimals (0-100), the
// format's separator whatever the process locale.
std::string FormatFixed(double value, int decimals, const NumberFormat& nf = UserNumberFormat());

}  // namespace kestrel
