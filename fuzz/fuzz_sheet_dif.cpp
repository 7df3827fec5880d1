// libFuzzer target for the DIF reader: any text gives 0 or 188, a sheet within the limits only
// on 0, and the sheet written back reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheet/dif_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrel::Sheet s;
    int rc = kestrel::ParseDifSheet(text, s);
    if (rc != 0 && rc != 188) std::abort();
    if (rc == 0) {
        if (!s.sized() || s.rows() > kestrel::kMaxSheetRows ||
            s.columns() > kestrel::kMaxSheetColumns) {
            std::abort();
        }
        kestrel::Sheet back;
        if (kestrel::ParseDifSheet(kestrel::FormatDifSheet(s), back) != 0) std::abort();
    } else if (s.sized()) {
        std::abort();  // a failed read leaves the sheet alone
    }
    return 0;
}
