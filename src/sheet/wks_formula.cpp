#include "sheet/wks_formula.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "sheet/formula_text.h"
#include "sheet/sheet.h"
#include "sheet/sheet_io.h"

namespace kestrel {

namespace {

constexpr std::array<std::string_view, 33> kFunctions1 = {
    "NA(0)",   "ERR(0)",  "ABS(1)",   "INT(1)",    "SQRT(1)",  "LOG(1)",   "LN(1)",
    "PI(0)",   "SIN(1)",  "COS(1)",   "TAN(1)",    "ATAN2(2)", "ATAN(1)",  "ASIN(1)",
    "ACOS(1)", "EXP(1)",  "MOD(2)",   "CHOOSE(x)", "ISNA(1)",  "ISERR(1)", "FALSE(0)",
    "TRUE(0)", "RAND(0)", "DATE(3)",  "TODAY(0)",  "PMT(3)",   "PV(3)",    "FV(3)",
    "IF(3)",   "DAY(1)",  "MONTH(1)", "YEAR(1)",   "ROUND(2)"};
constexpr std::array<std::string_view, 11> kFunctions2 = {
    "SUM(x)", "AVG(x)", "COUNT(x)", "MIN(x)", "MAX(x)",    "VLOOKUP(3)",
    "NPV(2)", "VAR(x)", "STD(x)",   "IRR(2)", "HLOOKUP(3)"};

constexpr std::string_view kSlots1 =
    "NA   ERR  ABS  INT  SQRT LOG  LN   PI   SIN  COS  TAN  ATAN2ATAN ASIN ACOS EXP  MOD  CHOOS"
    "ISNA ISERRFALSETRUE RAND DATE TODAYPMT  PV   FV   IF   DAY  MONTHYEAR ROUND";
constexpr std::string_view kSlots2 = "SUM  AVG  COUNTMIN  MAX  VLOOKNPV  VAR  STD  IRR  HLOOK";
constexpr std::string_view kListFunctions = "SUM  VAR  STD  AVG  MIN  MAX  COUNTCHOOS";
constexpr std::string_view kBareFunctions = "PI RAND TODAY TRUE FALSE NA ERR ";
static_assert(kSlots1.size() == 33 * 5 && kSlots2.size() == 11 * 5);

constexpr int kMaxRowNumber = 8192;  // what a 14-bit offset can reach from any origin
constexpr int kWksChoose = 48;       // followed by its argument count, like the list functions

// Slot number of a 5-character key in a slot text, or -1.
int FindSlot(std::string_view slots, std::string_view key) {
    for (std::size_t p = 0; p + 5 <= slots.size(); p += 5) {
        if (slots.substr(p, 5) == key) return static_cast<int>(p / 5);
    }
    return -1;
}

uint16_t Word(std::string_view b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                                 (static_cast<uint8_t>(b[at + 1]) << 8));
}
void AppendWord(Bytes& out, uint16_t w) {
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
}

// Offset of a relative reference word.
int RelativeOffset(uint16_t w) {
    int v = w & 0x3FFF;
    if (v >= 128 && v <= 255) return v - 256;  // 8-bit form: can never mean +128 or more
    if (v & 0x2000) v -= 0x4000;
    return v;
}

bool IsUnaryOperator(std::string_view t) {
    return t == "_" || t == "!";
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Row number of a reference's row part (after an optional "$"), or 0 if it is none.
int RowNumber(std::string_view s) {
    if (s.empty() || s.size() > 5) return 0;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= kMaxRowNumber ? v : 0;
}

bool IsSingleReference(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    if (i >= t.size() || !IsLetter(t[i])) return false;
    ++i;
    if (i < t.size() && t[i] == '$') ++i;
    return RowNumber(t.substr(i)) != 0;
}

// Applies one replacement to every occurrence outside string constants.
std::string ReplaceOutsideStrings(const std::string& text, std::string_view from,
                                  std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            std::size_t q = text.find('"', i + 1);
            std::size_t end = q == std::string::npos ? text.size() : q + 1;
            out.append(text, i, end - i);
            i = end;
        } else if (text.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Splits RPN text at blanks, keeping a quoted string (blanks included) as one token.
std::vector<std::string> RpnTokens(std::string_view rpn) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < rpn.size()) {
        if (rpn[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end;
        if (rpn[i] == '"') {
            std::size_t q = rpn.find('"', i + 1);
            end = q == std::string_view::npos ? rpn.size() : q + 1;
        } else {
            end = rpn.find(' ', i);
            if (end == std::string_view::npos) end = rpn.size();
        }
        tokens.emplace_back(rpn.substr(i, end - i));
        i = end;
    }
    return tokens;
}

}  // namespace

std::string WksFunctionName(std::string_view code) {
    if (code.empty()) return "ERR(0)";
    const int b = static_cast<uint8_t>(code[0]);
    std::string_view entry;
    if (b >= 31 && b <= 63) {
        entry = kFunctions1[static_cast<std::size_t>(b - 31)];
    } else if (b >= 80 && b <= 90) {
        entry = kFunctions2[static_cast<std::size_t>(b - 80)];
    } else {
        return "ERR(0)";
    }
    if (entry.ends_with("x)")) {
        int count = code.size() > 1 ? static_cast<uint8_t>(code[1]) : 0;
        return std::string(entry.substr(0, entry.size() - 2)) + std::to_string(count) + ")";
    }
    return std::string(entry);
}

Bytes EncodeWksFunction(std::string_view token) {
    std::string name;
    long n = 0;
    std::size_t open = token.find('(');
    if (open != std::string_view::npos) {
        name = sheetio::ToUpper(token.substr(0, open));
        for (std::size_t k = open + 1; k + 1 < token.size(); ++k) {
            if (token[k] >= '0' && token[k] <= '9' && n < 100000) n = n * 10 + (token[k] - '0');
        }
    } else {
        name = sheetio::ToUpper(token);
    }
    std::string key = name.substr(0, 5);
    key.resize(5, ' ');
    int code = kWksErrFunction;
    if (name != "OPL") {
        if (int s = FindSlot(kSlots1, key); s >= 0) {
            code = 31 + s;
        } else if (int s2 = FindSlot(kSlots2, key); s2 >= 0) {
            code = 80 + s2;
        }
    }
    Bytes out(1, static_cast<char>(code));
    if (code != kWksErrFunction && FindSlot(kListFunctions, key) >= 0) {
        if (n > 255) return Bytes(1, static_cast<char>(kWksErrFunction));
        out += static_cast<char>(n);
    }
    return out;
}

bool IsCellReference(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return IsSingleReference(text);
    std::string_view after = text.substr(colon + 1);
    if (after.find(':') != std::string_view::npos) return false;
    return IsSingleReference(after) && IsSingleReference(text.substr(0, colon));
}

Bytes EncodeCellReference(std::string_view t, FormulaOrigin origin) {
    if (!IsSingleReference(t)) return {};
    Bytes out;
    std::size_t i = 0;
    if (t[0] == '$') {
        AppendWord(out, static_cast<uint16_t>(Upper(t[1]) - 'A'));
        i = 2;
    } else {
        int offset = Upper(t[0]) - 'A' - origin.column;
        AppendWord(out, static_cast<uint16_t>(0x8000 | (offset & 0x3FFF)));
        i = 1;
    }
    if (t[i] == '$') {
        AppendWord(out, static_cast<uint16_t>(RowNumber(t.substr(i + 1)) - 1));
    } else {
        int offset = RowNumber(t.substr(i)) - 1 - origin.row;
        AppendWord(out, static_cast<uint16_t>(0x8000 | (offset & 0x3FFF)));
    }
    return out;
}

Bytes EncodeRangeReference(std::string_view t, FormulaOrigin origin) {
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return {};
    Bytes first = EncodeCellReference(t.substr(0, colon), origin);
    Bytes last = EncodeCellReference(t.substr(colon + 1), origin);
    if (first.empty() || last.empty()) return {};
    return first + last;
}

std::string DecodeCellReference(std::string_view b, FormulaOrigin origin) {
    if (b.size() < 4) return "ERR";
    const uint16_t c = Word(b, 0);
    const uint16_t r = Word(b, 2);
    std::string text;
    int column;
    if (c & 0x8000) {
        column = origin.column + RelativeOffset(c);
    } else {
        column = c;
        text += '$';
    }
    if (column < 0 || column >= kMaxSheetColumns) return "ERR";
    text += static_cast<char>('A' + column);
    int row;
    if (r & 0x8000) {
        row = origin.row + RelativeOffset(r);
    } else {
        row = r;
        text += '$';
    }
    if (row < 0 || row >= kMaxSheetRows) return "ERR";
    return text + std::to_string(row + 1);
}

std::string DecodeWksFormula(std::string_view code, FormulaOrigin origin) {
    const std::string kErr = "ERR";
    std::string rpn;
    std::size_t i = 0;
    const std::size_t n = code.size();
    while (i < n) {
        const int b = static_cast<uint8_t>(code[i]);
        if (b == 3) break;
        if (b == 0) {
            if (n - i < 9) return kErr;
            double v;
            std::memcpy(&v, code.data() + i + 1, 8);
            if (!std::isfinite(v)) return kErr;
            std::string s = FormatSheetNumber(v);
            if (s[0] == '-') s = s.substr(1) + " _";
            rpn += s + ' ';
            i += 9;
        } else if (b == 1) {
            if (n - i < 5) return kErr;
            rpn += DecodeCellReference(code.substr(i + 1, 4), origin) + ' ';
            i += 5;
        } else if (b == 2) {
            if (n - i < 9) return kErr;
            rpn += DecodeCellReference(code.substr(i + 1, 4), origin) + ':' +
                   DecodeCellReference(code.substr(i + 5, 4), origin) + ' ';
            i += 9;
        } else if (b == 5) {
            if (n - i < 3) return kErr;
            const int v = static_cast<int16_t>(Word(code, i + 1));
            rpn += std::to_string(v < 0 ? -v : v) + (v < 0 ? " _ " : " ");
            i += 3;
        } else if (b == 6) {
            std::size_t zero = code.find('\0', i + 1);
            if (zero == std::string_view::npos) return kErr;
            std::string_view s = code.substr(i + 1, zero - i - 1);
            if (s.find('"') != std::string_view::npos) return kErr;  // no way to write it
            rpn += '"';
            rpn += s;
            rpn += "\" ";
            i = zero + 1;
        } else if (b >= 8 && b <= 22) {
            rpn += OperatorSymbol(b) + ' ';
            i += 1;
        } else if (b == 4 || b == 23) {
            // Parentheses marker and unary plus: Lotus writes them, they change no value.
            i += 1;
        } else if (b == kWksChoose || (b >= 80 && b <= 84) || b == 87 || b == 88) {
            if (n - i < 2) return kErr;
            rpn += WksFunctionName(code.substr(i, 2)) + ' ';
            i += 2;
        } else if ((b >= 31 && b <= 63) || b == 85 || b == 86 || b == 89 || b == 90) {
            rpn += WksFunctionName(code.substr(i, 1)) + ' ';
            i += 1;
        } else {
            return kErr;
        }
    }
    std::string text = RpnToInfix(rpn);
    if (text.empty()) return kErr;
    text = ReplaceOutsideStrings(text, "()", "");
    text = ReplaceOutsideStrings(text, "^", "**");
    text = ReplaceOutsideStrings(text, "&", " AND ");
    text = ReplaceOutsideStrings(text, "|", " OR ");
    text = ReplaceOutsideStrings(text, "!", " NOT ");
    text = ReplaceOutsideStrings(text, "INT(TODAY)", "TODAY");
    if (text.size() > kMaxCellText) return kErr;
    return text;
}

Bytes EncodeWksFormula(std::string_view formula, FormulaOrigin origin) {
    const Bytes kErrCode = {static_cast<char>(kWksErrFunction), 3};
    // Each pending operand holds its code and its precedence, so that a sub-expression that
    // needs parentheses can be followed by the parentheses marker 4, from which other programs
    // show the formula with the right grouping.
    struct Operand {
        Bytes code;
        int16_t prec;
    };
    std::vector<Operand> stack;
    Bytes flat;  // the same code without markers, for RPN whose operands do not add up
    bool balanced = true;
    auto pop = [&](Operand& o) {
        if (stack.empty()) return balanced = false;
        o = std::move(stack.back());
        stack.pop_back();
        return true;
    };
    for (const std::string& t : RpnTokens(InfixToRpn(formula))) {
        const std::string upper = sheetio::ToUpper(t);
        Bytes code;
        int args = 0;
        if (t[0] == '"') {
            // A string constant: its characters between the quotes and a zero byte.
            if (t.size() < 2 || t.back() != '"' || t.find('\0') != std::string::npos) {
                return kErrCode;
            }
            code = '\x06' + t.substr(1, t.size() - 2) + '\0';
        } else if (t.find('(') != std::string::npos ||
                   kBareFunctions.find(upper + " ") != std::string_view::npos) {
            code = EncodeWksFunction(t);
            std::size_t open = t.find('(');
            if (open != std::string::npos) {
                for (std::size_t k = open + 1; k + 1 < t.size() && args < 1000; ++k) {
                    if (t[k] >= '0' && t[k] <= '9') args = args * 10 + (t[k] - '0');
                }
            }
        } else if (std::optional<double> v = sheetio::ParseNumber(t, '.')) {
            if (t.find('.') != std::string::npos || std::fabs(*v) >= 32768 ||
                *v != std::trunc(*v)) {
                char bytes[8];
                std::memcpy(bytes, &*v, 8);
                code = Bytes(1, '\0') + Bytes(bytes, 8);
            } else {
                code = '\x05';
                AppendWord(code, static_cast<uint16_t>(static_cast<int16_t>(*v)));
            }
        } else if (IsCellReference(t)) {
            code = t.find(':') == std::string::npos ? '\x01' + EncodeCellReference(t, origin)
                                                    : '\x02' + EncodeRangeReference(t, origin);
        } else if (int op = OperatorCode(t); op >= 0) {
            flat += static_cast<char>(op);
            const int16_t p = OperatorPrecedence(t);
            Operand right, left;
            if (!pop(right)) continue;
            // A negated power also gets the marker: -2**2 is -(2**2) here and on the Organiser,
            // but programs that rebuild the text read -2^2 as (-2)^2.
            if (p > right.prec || (!IsUnaryOperator(t) && p == right.prec) ||
                (t == "_" && right.prec == OperatorPrecedence("^"))) {
                right.code += '\x04';
            }
            if (IsUnaryOperator(t)) {
                stack.push_back({right.code + static_cast<char>(op), p});
                continue;
            }
            if (!pop(left)) continue;
            if (p > left.prec) left.code += '\x04';
            stack.push_back({left.code + right.code + static_cast<char>(op), p});
            continue;
        } else {
            return kErrCode;
        }
        flat += code;
        Operand call{Bytes(), 99};
        std::vector<Operand> operands(static_cast<std::size_t>(std::min<int>(args, 256)));
        for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
            if (!pop(*it)) break;
        }
        for (const Operand& o : operands) call.code += o.code;
        call.code += code;
        stack.push_back(std::move(call));
    }
    Bytes out;
    if (balanced) {
        for (const Operand& o : stack) out += o.code;
    } else {
        out = flat;
    }
    out += '\x03';
    return out;
}

}  // namespace kestrel
