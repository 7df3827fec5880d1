// libFuzzer target for the DIF reader: any text gives 0 or 188, a sheet within the limits only
// on 0, and the sheet written back reads again with the same cells, as far as DIF holds them:
// integers come back as numbers, and a formula (a special value read) as the string of its text,
// cut like every string read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/reason_codes.h"
#include "sheet/dif_file.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

kestrel::Cell AsWrittenBack(const kestrel::Cell& cell) {
    if (const auto* i = std::get_if<int16_t>(&cell)) return static_cast<double>(*i);
    if (kestrel::IsFormula(cell)) {
        return kestrel::Label(std::get<std::string>(cell).substr(1, kestrel::kMaxCellText));
    }
    return cell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const kestrel::Result<kestrel::Sheet> read = kestrel::ParseDifSheet(text);
    if (!read) {
        Require(kestrel::FileErrorToCode(read.error()) == 188);
        return 0;
    }
    const kestrel::Sheet& s = *read;
    Require(s.sized() && s.rows() <= kestrel::kMaxSheetRows &&
            s.columns() <= kestrel::kMaxSheetColumns);
    const kestrel::Result<kestrel::Sheet> again =
        kestrel::ParseDifSheet(kestrel::FormatDifSheet(s));
    Require(again.ok());
    const kestrel::Sheet& back = *again;
    Require(back.rows() == s.rows() && back.columns() == s.columns());
    for (int r = 0; r < s.rows(); ++r) {
        for (int c = 0; c < s.columns(); ++c) Require(back.at(r, c) == AsWrittenBack(s.at(r, c)));
    }
    return 0;
}
