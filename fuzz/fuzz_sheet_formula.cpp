// libFuzzer target for the formula converters: the first two bytes give the cell, the rest is
// read both as WKS formula code and as formula text. Decoded text never exceeds 250 characters,
// encoded code always ends with the end code, and decoding what was encoded never faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sheet/formula_text.h"
#include "sheet/sheet.h"
#include "sheet/wks_formula.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    kestrel::FormulaOrigin origin{static_cast<int16_t>(data[0] % 99),
                                  static_cast<int16_t>(data[1] % 26)};
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string decoded = kestrel::DecodeWksFormula(rest, origin);
    if (decoded.size() > kestrel::kMaxCellText) std::abort();

    kestrel::Bytes code = kestrel::EncodeWksFormula(rest, origin);
    if (code.empty() || code.back() != '\x03') std::abort();
    std::string again = kestrel::DecodeWksFormula(code, origin);
    if (again.size() > kestrel::kMaxCellText) std::abort();

    (void)kestrel::RpnToInfix(kestrel::InfixToRpn(rest));
    (void)kestrel::RpnToInfix(rest);
    return 0;
}
