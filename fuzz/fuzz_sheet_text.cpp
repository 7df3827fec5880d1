// libFuzzer target for the CSV, tab and fixed-width readers and the text writer. Every sheet read
// is written in the three forms and read back, with the point and the comma as decimal
// separator: the cells come back as they were wherever the form can hold them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/number_format.h"
#include "sheet/sheet_io.h"
#include "sheet/text_sheet.h"

namespace {

using kestrel::Cell;
using kestrel::Sheet;

void Require(bool ok) {
    if (!ok) std::abort();
}

void Check(const Sheet& s) {
    Require(s.rows() >= 1 && s.rows() <= kestrel::kMaxSheetRows && s.columns() >= 1 &&
            s.columns() <= kestrel::kMaxSheetColumns);
}

// The text a writer puts down for a text cell (label or formula).
std::string_view TextOf(const Cell& cell) {
    const std::string& s = std::get<std::string>(cell);
    return std::string_view(s).substr(s.empty() ? 0 : 1);
}

bool ReadsAsNumber(std::string_view text) {
    return kestrel::sheetio::ParseNumber(text, kestrel::UserNumberFormat().decimal).has_value();
}

// Whether the form can hold every cell of the sheet in its place: no text may break a line, nor
// (tab form) hold a tab or begin a quoted field, nor (fixed width) hold a blank; every fixed-width
// column needs a character somewhere, or it leaves no trace.
bool HoldsLayout(const Sheet& s, int32_t format) {
    for (int c = 0; c < s.columns(); ++c) {
        bool marked = false;
        for (int r = 0; r < s.rows(); ++r) {
            const Cell& cell = s.at(r, c);
            if (kestrel::IsInteger(cell) || kestrel::IsNumber(cell)) marked = true;
            if (!kestrel::IsText(cell)) continue;
            std::string_view t = TextOf(cell);
            if (t.find_first_of("\r\n") != std::string_view::npos) return false;
            if (!t.empty()) marked = true;
            if (format == kestrel::kSheetTxtTab) {
                std::string_view trimmed = kestrel::sheetio::TrimBlanks(t);
                if (t.find('\t') != std::string_view::npos ||
                    (!trimmed.empty() && trimmed[0] == '"')) {
                    return false;
                }
            }
            if (format == kestrel::kSheetTxt && t.find(' ') != std::string_view::npos) {
                return false;
            }
        }
        if (format == kestrel::kSheetTxt && !marked) return false;
    }
    return true;
}

// The sheet written in the form and read back has the same cells. Empty cells come back as empty
// labels; a text that reads as a number, or loses blanks at its ends (tab form), cannot come back
// as the same cell and is not compared.
void RoundTrip(const Sheet& s, int32_t format) {
    if (!HoldsLayout(s, format)) return;
    const std::string text = kestrel::FormatTextSheet(s, format);
    std::string separator = format == kestrel::kSheetTxtTab ? "\t" : "";
    const Sheet back = format == kestrel::kSheetTxt ? kestrel::ParseFixedWidthSheet(text)
                                                    : kestrel::ParseDelimitedSheet(text, separator);
    Require(back.rows() == s.rows());
    // The separator after a row's last field may add one column of empty fields.
    Require(format == kestrel::kSheetTxt ? back.columns() == s.columns()
                                         : back.columns() >= s.columns());
    for (int r = 0; r < s.rows(); ++r) {
        for (int c = 0; c < s.columns(); ++c) {
            const Cell& cell = s.at(r, c);
            Cell expected = cell;
            if (kestrel::IsEmpty(cell)) {
                expected = kestrel::Label("");
            } else if (kestrel::IsText(cell)) {
                std::string_view t = TextOf(cell);
                if (ReadsAsNumber(t)) continue;
                if (format == kestrel::kSheetTxtTab && kestrel::sheetio::TrimBlanks(t) != t) {
                    continue;
                }
                expected = kestrel::Label(std::string(t));
            }
            Require(back.at(r, c) == expected);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (char decimal : {'.', ','}) {
        kestrel::SetUserNumberFormat({decimal, decimal == ',' ? '.' : ','});
        for (const char* sep : {"", ";", "\t"}) {
            std::string separator = sep;
            Sheet s = kestrel::ParseDelimitedSheet(text, separator);
            Check(s);
            for (int32_t f : {kestrel::kSheetCsv, kestrel::kSheetTxt, kestrel::kSheetTxtTab}) {
                RoundTrip(s, f);
            }
        }
        Sheet fixed = kestrel::ParseFixedWidthSheet(text);
        Check(fixed);
        for (int32_t f : {kestrel::kSheetCsv, kestrel::kSheetTxt, kestrel::kSheetTxtTab}) {
            RoundTrip(fixed, f);
        }
    }
    (void)kestrel::DetectSeparator(text);
    return 0;
}
