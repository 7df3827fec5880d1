#pragma once
// Translation between the Organiser's formula text and the WKS formula byte code (reverse
// Polish, relative cell references, little-endian numbers), by way of the RPN token text of
// formula_text.h. Function codes are those of Lotus 1-2-3 (MOD 47, CHOOSE 48 with its count
// byte); the parentheses marker (4) and unary plus (23) that Lotus writes are read as no-ops.
// The decoder never reads past the end of the code it is given.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kestrel {

// The cell whose formula is being translated (0-based); relative references count from it.
struct FormulaOrigin {
    int16_t row = 0;
    int16_t column = 0;
};

// Code 32, the ERR function: what the encoder writes for what it cannot translate.
inline constexpr uint8_t kWksErrFunction = 32;

// WKS formula code to formula text without "=". "ERR" for code that cannot be decoded (an
// unknown opcode, an operand cut short, a string without its zero byte, too few operands) and
// for a result longer than 250 characters. A reference outside A1:Z99 shows as ERR in place.
std::string DecodeWksFormula(std::string_view code, FormulaOrigin origin);
// Formula text without "=" to WKS formula code, always ending with code 3. Text that cannot be
// converted gives only the end code; a token that cannot be classified gives code 32 and 3.
Bytes EncodeWksFormula(std::string_view formula, FormulaOrigin origin);

// The function token NAME(n) of a function code (1 byte, or 2 with the argument count of a
// list function); "ERR(0)" for codes outside 31-63 and 80-90.
std::string WksFunctionName(std::string_view code);
// The 1 or 2 code bytes of a function token (NAME(n) or a bare NAME); 32 for unknown names.
Bytes EncodeWksFunction(std::string_view token);

// A, $A, A$1 ... forms: optional "$", a letter, optional "$", a row number 1-8192; or two such
// references joined by ":".
bool IsCellReference(std::string_view text);
// 4 bytes: column word, row word. Precondition: IsCellReference(text) without ":".
Bytes EncodeCellReference(std::string_view text, FormulaOrigin origin);
// 8 bytes: both ends of a range. Precondition: IsCellReference(text) with ":".
Bytes EncodeRangeReference(std::string_view text, FormulaOrigin origin);
// The text of a 4-byte reference, or "ERR" when it points outside A1:Z99. A relative word
// whose offset reads +128 to +255 in 14 bits is taken as an 8-bit negative offset, as some
// programs write it (0x80FE: two to the left).
std::string DecodeCellReference(std::string_view bytes, FormulaOrigin origin);

}  // namespace kestrel
