// libFuzzer target for the CSV, tab and fixed-width readers and the text writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sheet/text_sheet.h"

namespace {
void Check(const kestrel::Sheet& s) {
    if (s.rows() < 1 || s.rows() > kestrel::kMaxSheetRows || s.columns() < 1 ||
        s.columns() > kestrel::kMaxSheetColumns) {
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* sep : {"", ";", "\t"}) {
        std::string separator = sep;
        kestrel::Sheet s = kestrel::ParseDelimitedSheet(text, separator);
        Check(s);
        for (int f : {kestrel::kSheetCsv, kestrel::kSheetTxt, kestrel::kSheetTxtTab}) {
            (void)kestrel::FormatTextSheet(s, f);
        }
    }
    kestrel::Sheet fixed = kestrel::ParseFixedWidthSheet(text);
    Check(fixed);
    (void)kestrel::FormatTextSheet(fixed, kestrel::kSheetTxt);
    (void)kestrel::DetectSeparator(text);
    return 0;
}
