#include "sheet/formula_text.h"

#include <optional>
#include <vector>

namespace kestrel {

namespace {

constexpr std::string_view kOperatorSlots = "_  +  -  *  /  ^  =  <> <= >= <  >  &  |  !  ";
constexpr int kStackSize = 101;
constexpr int kMaxNesting = 32;
constexpr std::size_t kMaxExpression = 1024;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Characters that end a word or identifier.
bool IsOperatorChar(char c) {
    return std::string_view("+-*/^=<>!&|").find(c) != std::string_view::npos;
}
bool IsUnary(std::string_view s) {
    return s == "_" || s == "!";
}

// The stack of both converters: 101 entries of a text and a number.
class TokenStack {
  public:
    struct Entry {
        std::string text;
        int16_t value;
    };
    [[nodiscard]] bool Push(std::string text, int16_t value) {
        if (entries_.size() >= kStackSize) return false;
        entries_.push_back({std::move(text), value});
        return true;
    }
    bool Pop(Entry& e) {
        if (entries_.empty()) return false;
        e = std::move(entries_.back());
        entries_.pop_back();
        return true;
    }
    bool empty() const { return entries_.empty(); }
    const Entry& top() const { return entries_.back(); }

  private:
    std::vector<Entry> entries_;
};

using Tokens = std::vector<std::string>;

bool InfixTokens(std::string_view f, int depth, Tokens& out);

// End of the group that opens at f[open] == '(' (index of its ")"), or npos.
std::size_t MatchParen(std::string_view f, std::size_t open) {
    int nest = 0;
    for (std::size_t j = open; j < f.size(); ++j) {
        char c = f[j];
        if (c == '"') {
            std::size_t q = f.find('"', j + 1);
            if (q == std::string_view::npos) return std::string_view::npos;
            j = q;
        } else if (c == '(') {
            ++nest;
        } else if (c == ')') {
            if (--nest == 0) return j;
        }
    }
    return std::string_view::npos;
}

// Splits the text inside a call at its own commas, not those of nested calls or strings.
std::vector<std::string_view> SplitArguments(std::string_view inner) {
    std::vector<std::string_view> args;
    if (inner.empty()) return args;
    int nest = 0;
    std::size_t start = 0;
    for (std::size_t j = 0; j < inner.size(); ++j) {
        char c = inner[j];
        if (c == '"') {
            std::size_t q = inner.find('"', j + 1);
            if (q == std::string_view::npos) break;
            j = q;
        } else if (c == '(') {
            ++nest;
        } else if (c == ')') {
            --nest;
        } else if (c == ',' && nest == 0) {
            args.push_back(inner.substr(start, j - start));
            start = j + 1;
        }
    }
    args.push_back(inner.substr(start));
    return args;
}

bool CallTokens(std::string_view word, int depth, Tokens& out) {
    std::size_t open = word.find('(');
    if (open == std::string_view::npos) {
        out.emplace_back(word);
        return true;
    }
    if (depth >= kMaxNesting || word.back() != ')') return false;
    std::string_view inner = word.substr(open + 1, word.size() - open - 2);
    std::vector<std::string_view> args = SplitArguments(inner);
    for (std::string_view a : args) {
        std::size_t before = out.size();
        if (!InfixTokens(a, depth + 1, out)) return false;
        if (out.size() == before) return false;  // an empty argument
    }
    out.push_back(std::string(word.substr(0, open + 1)) + std::to_string(args.size()) + ")");
    return true;
}

bool InfixTokens(std::string_view f, int depth, Tokens& out) {
    TokenStack stack;
    int16_t level = 0;
    bool unary = true;

    auto pushOperator = [&](std::string sym) {
        if (!IsUnary(sym)) {
            // Pending operators of this level that bind at least as tightly go first, so that
            // A1-B1-C1 is (A1-B1)-C1.
            const int16_t p = OperatorPrecedence(sym);
            while (!stack.empty() && stack.top().value == level &&
                   OperatorPrecedence(stack.top().text) >= p) {
                TokenStack::Entry e;
                stack.Pop(e);
                out.push_back(std::move(e.text));
            }
        }
        unary = true;
        return stack.Push(std::move(sym), level);
    };

    std::size_t i = 0;
    const std::size_t n = f.size();
    while (i < n) {
        const char c = f[i];
        if (c == ' ') {
            ++i;
        } else if (c == '"') {
            std::size_t q = f.find('"', i + 1);
            if (q == std::string_view::npos) return false;
            out.emplace_back(f.substr(i, q - i + 1));
            unary = false;
            i = q + 1;
        } else if (IsLetter(c) || c == '$') {
            std::size_t j = i + 1;
            while (j < n && f[j] != ' ' && f[j] != ')' && !IsOperatorChar(f[j])) {
                if (f[j] == '(') {
                    std::size_t close = MatchParen(f, j);
                    if (close == std::string_view::npos) return false;
                    j = close + 1;
                } else {
                    ++j;
                }
            }
            std::string_view word = f.substr(i, j - i);
            i = j;
            std::string upper;
            for (char w : word) upper += (w >= 'a' && w <= 'z') ? static_cast<char>(w - 32) : w;
            if (upper == "NOT" || upper == "AND" || upper == "OR") {
                if (!pushOperator(upper == "NOT" ? "!" : upper == "AND" ? "&" : "|")) return false;
            } else {
                if (!CallTokens(word, depth, out)) return false;
                unary = false;
            }
        } else if (IsDigit(c) || c == '.') {
            std::size_t j = i + 1;
            while (j < n && (IsDigit(f[j]) || f[j] == '.' || f[j] == 'E' || f[j] == 'e')) {
                // An exponent may carry its sign, as in 1.0E-5 from a decoded constant.
                if ((f[j] == 'E' || f[j] == 'e') && j + 2 < n &&
                    (f[j + 1] == '-' || f[j + 1] == '+') && IsDigit(f[j + 2])) {
                    j += 2;
                }
                ++j;
            }
            out.emplace_back(f.substr(i, j - i));
            unary = false;
            i = j;
        } else if (c == ')') {
            while (!stack.empty() && stack.top().value == level) {
                TokenStack::Entry e;
                stack.Pop(e);
                out.push_back(std::move(e.text));
            }
            --level;
            unary = false;
            ++i;
        } else if (c == '(') {
            ++level;
            unary = true;
            ++i;
        } else if (c == '-') {
            if (!pushOperator(unary ? "_" : "-")) return false;
            ++i;
        } else if (c == '+') {
            if (!unary && !pushOperator("+")) return false;
            ++i;
        } else if (c == '*') {
            bool power = i + 1 < n && f[i + 1] == '*';
            if (!pushOperator(power ? "^" : "*")) return false;
            i += power ? 2 : 1;
        } else if (c == '<' || c == '>') {
            bool pair = i + 1 < n && (f[i + 1] == '=' || (c == '<' && f[i + 1] == '>'));
            if (!pushOperator(std::string(f.substr(i, pair ? 2 : 1)))) return false;
            i += pair ? 2 : 1;
        } else if (std::string_view("/^=!&|").find(c) != std::string_view::npos) {
            if (!pushOperator(std::string(1, c))) return false;
            ++i;
        } else {
            return false;
        }
    }
    TokenStack::Entry e;
    while (stack.Pop(e)) out.push_back(std::move(e.text));
    return true;
}

std::string Join(const Tokens& tokens) {
    std::string s;
    for (const std::string& t : tokens) {
        if (t.empty()) continue;
        if (!s.empty()) s += ' ';
        s += t;
    }
    return s;
}

std::optional<std::string> RpnImpl(std::string_view r) {
    TokenStack stack;
    std::size_t i = 0;
    const std::size_t n = r.size();
    auto push = [&](std::string text, int16_t prec) {
        if (text.size() > kMaxExpression) return false;
        return stack.Push(std::move(text), prec);
    };
    while (i < n) {
        const char c = r[i];
        if (c == ' ') {
            ++i;
        } else if (c == '"') {
            std::size_t q = r.find('"', i + 1);
            if (q == std::string_view::npos) return std::nullopt;
            if (!push(std::string(r.substr(i, q - i + 1)), 99)) return std::nullopt;
            i = q + 1;
        } else if (IsLetter(c) || c == '$') {
            std::size_t j = i + 1;
            while (j < n && r[j] != '(' && r[j] != ' ' && !IsOperatorChar(r[j])) ++j;
            std::string name(r.substr(i, j - i));
            if (j < n && r[j] == '(') {
                std::size_t close = r.find(')', j + 1);
                if (close == std::string_view::npos || close == j + 1 || close - j > 4) {
                    return std::nullopt;
                }
                int count = 0;
                for (std::size_t k = j + 1; k < close; ++k) {
                    if (!IsDigit(r[k])) return std::nullopt;
                    count = count * 10 + (r[k] - '0');
                }
                std::vector<std::string> args(static_cast<std::size_t>(count));
                for (int a = count - 1; a >= 0; --a) {
                    TokenStack::Entry e;
                    if (!stack.Pop(e)) return std::nullopt;
                    args[static_cast<std::size_t>(a)] = std::move(e.text);
                }
                std::string call = name + "(";
                for (int a = 0; a < count; ++a) {
                    if (a > 0) call += ',';
                    call += args[static_cast<std::size_t>(a)];
                }
                call += ')';
                if (!push(std::move(call), 99)) return std::nullopt;
                i = close + 1;
            } else {
                if (!push(std::move(name), 99)) return std::nullopt;
                i = j;
            }
        } else if (IsDigit(c) || c == '.') {
            std::string num = c == '.' ? "0." : std::string(1, c);
            std::size_t j = i + 1;
            while (j < n &&
                   (IsDigit(r[j]) || r[j] == '.' || r[j] == 'E' || r[j] == '+' || r[j] == '-')) {
                num += r[j++];
            }
            if (!push(std::move(num), 99)) return std::nullopt;
            i = j;
        } else {
            std::string sym;
            if ((c == '<' || c == '>') && i + 1 < n &&
                (r[i + 1] == '=' || (c == '<' && r[i + 1] == '>'))) {
                sym = std::string(r.substr(i, 2));
            } else if (std::string_view("+-*/^=<>!&|_").find(c) != std::string_view::npos) {
                sym = std::string(1, c);
            } else {
                return std::nullopt;
            }
            i += sym.size();
            const int16_t p = OperatorPrecedence(sym);
            TokenStack::Entry right;
            if (!stack.Pop(right)) return std::nullopt;
            std::string rt = right.text;
            if (IsUnary(sym)) {
                if (p > right.value) rt = "(" + rt + ")";
                if (!push((sym == "_" ? "-" : sym) + rt, p)) return std::nullopt;
            } else {
                TokenStack::Entry left;
                if (!stack.Pop(left)) return std::nullopt;
                std::string lt = left.text;
                if (p > left.value) lt = "(" + lt + ")";
                // Binary operators group from the left: an equal-precedence right operand was
                // grouped on purpose and keeps its parentheses.
                if (p >= right.value) rt = "(" + rt + ")";
                if (!push(lt + sym + rt, p)) return std::nullopt;
            }
        }
    }
    TokenStack::Entry top;
    if (!stack.Pop(top)) return std::nullopt;
    return top.text;
}

}  // namespace

int16_t OperatorPrecedence(std::string_view symbol) {
    static constexpr struct {
        std::string_view sym;
        int16_t prec;
    } kTable[] = {{"_", 6},  {"+", 4},  {"-", 4}, {"*", 5}, {"/", 5}, {"^", 7}, {"=", 3}, {"<>", 3},
                  {"<=", 3}, {">=", 3}, {"<", 3}, {">", 3}, {"&", 1}, {"|", 1}, {"!", 2}};
    for (const auto& e : kTable) {
        if (e.sym == symbol) return e.prec;
    }
    return 0;
}

int OperatorCode(std::string_view symbol) {
    if (symbol.empty() || symbol.size() > 2) return -1;
    std::string padded(symbol);
    padded.resize(3, ' ');
    for (std::size_t p = 0; p + 3 <= kOperatorSlots.size(); p += 3) {
        if (kOperatorSlots.substr(p, 3) == padded) return 8 + static_cast<int>(p / 3);
    }
    return -1;
}

std::string OperatorSymbol(int code) {
    if (code < 8 || code > 22) return {};
    std::string_view slot = kOperatorSlots.substr(static_cast<std::size_t>(code - 8) * 3, 3);
    return std::string(slot.substr(0, slot.find(' ')));
}

std::string InfixToRpn(std::string_view formula) {
    Tokens tokens;
    if (!InfixTokens(formula, 0, tokens)) return {};
    return Join(tokens);
}

std::string FunctionCallToRpn(std::string_view word) {
    Tokens tokens;
    if (word.empty() || !CallTokens(word, 0, tokens)) return {};
    return Join(tokens);
}

std::string RpnToInfix(std::string_view rpn) {
    std::optional<std::string> s = RpnImpl(rpn);
    return s ? *s : std::string();
}

}  // namespace kestrel
