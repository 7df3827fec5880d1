// libFuzzer target for the WKS reader: any bytes give a sheet within the limits, and the sheet
// written back reads again without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheet/wks_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kestrel::Sheet s = kestrel::ParseWksSheet(bytes);
    if (s.rows() < 1 || s.rows() > kestrel::kMaxSheetRows || s.columns() < 1 ||
        s.columns() > kestrel::kMaxSheetColumns) {
        std::abort();
    }
    for (int r = 0; r < s.rows(); ++r) {
        for (int c = 0; c < s.columns(); ++c) {
            if (kestrel::IsFormula(s.at(r, c)) &&
                std::get<std::string>(s.at(r, c)).size() > kestrel::kMaxCellText + 1) {
                std::abort();
            }
        }
    }
    (void)kestrel::ParseWksSheet(kestrel::FormatWksSheet(s));
    return 0;
}
