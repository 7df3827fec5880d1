#include "sheet/wks_formula.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sheet/formula_text.h"
#include "sheet/wks_file.h"
#include "sheet_test_support.h"

namespace kestrel {
namespace {

using test::B;

constexpr FormulaOrigin At(int row, int column) {
    return FormulaOrigin{static_cast<int16_t>(row), static_cast<int16_t>(column)};
}

struct EncodeCase {
    std::string formula;
    FormulaOrigin origin;
    Bytes code;
};

TEST(EncodeWksFormula, WritesTheByteCode) {
    const Bytes one = DoubleToBytes(1.0);
    const Bytes big = DoubleToBytes(40000.0);
    const EncodeCase cases[] = {
        {"A1+B1*2", At(0, 2),
         B({1, 0xFE, 0xBF, 0x00, 0x80, 1, 0xFF, 0xBF, 0x00, 0x80, 5, 2, 0, 11, 9, 3})},
        {"A1", At(1, 0), B({1, 0x00, 0x80, 0xFF, 0xBF, 3})},
        {"$C$1", At(5, 5), B({1, 2, 0, 0, 0, 3})},
        {"SUM(A1:A3)", At(4, 0), B({2, 0x00, 0x80, 0xFC, 0xBF, 0x00, 0x80, 0xFE, 0xBF, 80, 1, 3})},
        {"SUM(A1,B1,C1)", At(1, 0),
         B({1, 0x00, 0x80, 0xFF, 0xBF, 1, 0x01, 0x80, 0xFF, 0xBF, 1, 0x02, 0x80, 0xFF, 0xBF, 80, 3,
            3})},
        {"CHOOSE(2,A1,B1)", At(1, 0),
         B({5, 2, 0, 1, 0x00, 0x80, 0xFF, 0xBF, 1, 0x01, 0x80, 0xFF, 0xBF, 48, 3, 3})},
        {"MOD(A1,2)", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 5, 2, 0, 47, 3})},
        {"-A1", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 8, 3})},
        // Grouping that precedence alone would lose is marked with the parentheses code 4.
        {"(A1-B1)*C1", At(0, 0),
         B({1, 0x00, 0x80, 0x00, 0x80, 1, 0x01, 0x80, 0x00, 0x80, 10, 4, 1, 0x02, 0x80, 0x00, 0x80,
            11, 3})},
        {"A1-(B1-C1)", At(0, 0),
         B({1, 0x00, 0x80, 0x00, 0x80, 1, 0x01, 0x80, 0x00, 0x80, 1, 0x02, 0x80, 0x00, 0x80, 10, 4,
            10, 3})},
        {"-(A1+1)", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 5, 1, 0, 9, 4, 8, 3})},
        // A negated power is marked too: programs that rebuild the text read -2^2 as (-2)^2.
        {"-2**2", At(0, 0), B({5, 2, 0, 5, 2, 0, 13, 4, 8, 3})},
        {"-(A1^2)", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 5, 2, 0, 13, 4, 8, 3})},
        {"(-2)**2", At(0, 0), B({5, 2, 0, 8, 4, 5, 2, 0, 13, 3})},
        {"2**-A1", At(0, 0), B({5, 2, 0, 1, 0x00, 0x80, 0x00, 0x80, 8, 4, 13, 3})},
        {"ABS(A1+1)", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 5, 1, 0, 9, 33, 3})},
        {"A1+", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 9, 3})},
        {"A1*-B1", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 1, 0x01, 0x80, 0x00, 0x80, 8, 11, 3})},
        {"(-A1)", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 8, 3})},
        {"A1-B1", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 1, 0x01, 0x80, 0x00, 0x80, 10, 3})},
        {"+A1", At(0, 0), B({1, 0x00, 0x80, 0x00, 0x80, 3})},
        {"12", At(0, 0), B({5, 12, 0, 3})},
        {"1.0", At(0, 0), Bytes(1, '\0') + one + B({3})},
        {"40000", At(0, 0), Bytes(1, '\0') + big + B({3})},
        {"OPL(A1)", At(1, 0), B({1, 0x00, 0x80, 0xFF, 0xBF, 32, 3})},
        {"FOO(A1)", At(1, 0), B({1, 0x00, 0x80, 0xFF, 0xBF, 32, 3})},
        {"PI", At(0, 0), B({38, 3})},
        {"PI()", At(0, 0), B({38, 3})},
        {"TODAY", At(0, 0), B({55, 3})},
        {"\"abc\"", At(0, 0), B({6, 'a', 'b', 'c', 0, 3})},
        {"\"a (b)\"", At(0, 0), B({6, 'a', ' ', '(', 'b', ')', 0, 3})},
        {"2%", At(0, 0), B({3})},
        {"A1%", At(0, 0), B({32, 3})},  // one word that fits no class
        {"1,2", At(0, 0), B({3})},
        {"", At(0, 0), B({3})},
        // A token that fits no class turns the whole formula into ERR.
        {"ANDY+1", At(0, 0), B({32, 3})},
        {"A100000", At(0, 0), B({32, 3})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeWksFormula(c.formula, c.origin), c.code) << c.formula;
    }
}

struct DecodeCase {
    Bytes code;
    FormulaOrigin origin;
    std::string text;
};

TEST(DecodeWksFormula, ReadsTheByteCode) {
    Bytes longChain = B({1, 0, 0x80, 0, 0x80});
    for (int i = 0; i < 90; ++i) longChain += B({1, 0, 0x80, 0, 0x80, 9});
    longChain += B({3});
    const DecodeCase cases[] = {
        {B({1, 0x00, 0x80, 0x00, 0x80, 3}), At(3, 2), "C4"},
        {Bytes(1, '\0') + DoubleToBytes(-2.5) + B({3}), At(0, 0), "-2.5E0"},
        {Bytes(1, '\0') + DoubleToBytes(1e-5) + B({3}), At(0, 0), "1.0E-5"},
        {B({5, 0xF9, 0xFF, 3}), At(0, 0), "-7"},
        {B({38, 3}), At(0, 0), "PI"},
        {B({55, 34, 3}), At(0, 0), "TODAY"},
        {B({5, 2, 0, 5, 3, 0, 13, 3}), At(0, 0), "2**3"},
        {B({1, 0, 0x80, 0, 0x80, 1, 1, 0x80, 0, 0x80, 20, 3}), At(0, 0), "A1 AND B1"},
        {B({1, 0, 0x80, 0, 0x80, 1, 1, 0x80, 0, 0x80, 21, 3}), At(0, 0), "A1 OR B1"},
        {B({1, 0, 0x80, 0, 0x80, 22, 3}), At(0, 0), " NOT A1"},
        {B({1, 0, 0x80, 0, 0x80, 7, 3}), At(0, 0), "ERR"},
        {B({1, 2, 0, 0, 0, 3}), At(7, 7), "$C$1"},
        {B({1, 0xFF, 0xBF, 0x02, 0x80, 3}), At(4, 1), "A7"},
        // Column word 0x80FE: two columns to the left in the 8-bit form of other programs.
        {B({1, 0xFE, 0x80, 0x00, 0x80, 1, 0xFF, 0x80, 0x00, 0x80, 11, 3}), At(1, 2), "A2*B2"},
        {B({1, 0xFF, 0xBF, 0x00, 0x80, 5, 1, 0, 9, 3}), At(0, 0), "ERR+1"},
        {B({2, 0, 0x80, 0, 0x80, 0, 0x80, 2, 0x80, 80, 1, 3}), At(0, 0), "SUM(A1:A3)"},
        {B({5, 2, 0, 1, 0, 0x80, 0xFF, 0xBF, 1, 1, 0x80, 0xFF, 0xBF, 48, 3, 3}), At(1, 0),
         "CHOOSE(2,A1,B1)"},
        {B({5, 7, 0, 5, 2, 0, 47, 3}), At(0, 0), "MOD(7,2)"},
        // Lotus's parentheses marker and unary plus change nothing.
        {B({1, 0, 0x80, 0, 0x80, 1, 1, 0x80, 0, 0x80, 10, 4, 5, 2, 0, 23, 11, 3}), At(0, 0),
         "(A1-B1)*2"},
        {B({6, 'a', '&', '(', ')', 0, 3}), At(0, 0), "\"a&()\""},
        {B({5, 1, 0, 3, 4, 4}), At(0, 0), "1"},
        {B({5, 1, 0}), At(0, 0), "1"},
        // Cut short, unknown or unbalanced: ERR.
        {B({6, 'a', 'b'}), At(0, 0), "ERR"},
        {B({0, 1, 2, 3}), At(0, 0), "ERR"},
        {B({1, 0}), At(0, 0), "ERR"},
        {B({2, 0, 0x80, 0, 0x80}), At(0, 0), "ERR"},
        {B({80}), At(0, 0), "ERR"},
        {B({5, 1}), At(0, 0), "ERR"},
        {B({9, 3}), At(0, 0), "ERR"},
        {B({64, 3}), At(0, 0), "ERR"},
        {B({3}), At(0, 0), "ERR"},
        {Bytes(), At(0, 0), "ERR"},
        {longChain, At(0, 0), "ERR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeWksFormula(c.code, c.origin), c.text) << ::testing::PrintToString(c.code);
    }
}

TEST(DecodeWksFormula, UnknownCodesAnywhereGiveErr) {
    const Bytes prefix = B({1, 0, 0x80, 0, 0x80});
    for (int code : {7, 24, 30, 64, 79, 91, 255}) {
        EXPECT_EQ(DecodeWksFormula(prefix + B({code, 3}), At(0, 0)), "ERR") << code;
    }
}

TEST(WksFunctionName, NamesTheTableEntries) {
    EXPECT_EQ(WksFunctionName(B({80, 3})), "SUM(3)");
    EXPECT_EQ(WksFunctionName(B({80})), "SUM(0)");
    EXPECT_EQ(WksFunctionName(B({33})), "ABS(1)");
    EXPECT_EQ(WksFunctionName(B({38})), "PI(0)");
    EXPECT_EQ(WksFunctionName(B({48, 2})), "CHOOSE(2)");
    EXPECT_EQ(WksFunctionName(B({47})), "MOD(2)");
    EXPECT_EQ(WksFunctionName(B({59})), "IF(3)");
    EXPECT_EQ(WksFunctionName(B({63})), "ROUND(2)");
    EXPECT_EQ(WksFunctionName(B({90})), "HLOOKUP(3)");
    EXPECT_EQ(WksFunctionName(B({64})), "ERR(0)");
    EXPECT_EQ(WksFunctionName(B({30})), "ERR(0)");
}

TEST(EncodeWksFunction, LooksUpBothTables) {
    const std::pair<const char*, Bytes> table[] = {
        {"SUM(3)", B({80, 3})},  {"sum(2)", B({80, 2})},    {"ABS(1)", B({33})},
        {"PI", B({38})},         {"CHOOSE(3)", B({48, 3})}, {"VLOOKUP(3)", B({85})},
        {"HLOOKUP(3)", B({90})}, {"ROUND(2)", B({63})},     {"COUNT(2)", B({82, 2})},
        {"IRR(2)", B({89})},     {"STD(4)", B({88, 4})},    {"NA", B({31})},
        {"OPL(1)", B({32})},     {"FOO(1)", B({32})},       {"TAN(1)", B({41})},
        {"AN(1)", B({32})},      {"MOD(2)", B({47})},
    };
    for (const auto& [token, code] : table) EXPECT_EQ(EncodeWksFunction(token), code) << token;
}

TEST(CellReferences, RecogniseAndEncode) {
    for (const char* yes : {"A1", "$A$1", "a1", "A$1", "$A1", "Z99", "A1:B2", "$A$1:b$2"}) {
        EXPECT_TRUE(IsCellReference(yes)) << yes;
    }
    for (const char* no : {"A1:B2:C3", "A", "1A", "AA1", "A1.5", "A0", "ERR", "A1:", ":A1", "A 1",
                           "$", "A$", "A123456"}) {
        EXPECT_FALSE(IsCellReference(no)) << no;
    }
    EXPECT_EQ(EncodeCellReference("A1", At(1, 0)), B({0x00, 0x80, 0xFF, 0xBF}));
    EXPECT_EQ(EncodeCellReference("$C$1", At(1, 0)), B({0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(EncodeCellReference("C$1", At(1, 0)), B({0x02, 0x80, 0x00, 0x00}));
    EXPECT_EQ(EncodeRangeReference("A1:A3", At(4, 0)),
              B({0x00, 0x80, 0xFC, 0xBF, 0x00, 0x80, 0xFE, 0xBF}));
    EXPECT_EQ(DecodeCellReference(B({0x02, 0x00, 0x00, 0x00}), At(0, 0)), "$C$1");
    EXPECT_EQ(DecodeCellReference(B({0x02, 0x80, 0x00, 0x00}), At(0, 0)), "C$1");
    EXPECT_EQ(DecodeCellReference(B({0x1A, 0x00, 0x00, 0x00}), At(0, 0)), "ERR");
    EXPECT_EQ(DecodeCellReference(B({0x00, 0x00, 0x63, 0x00}), At(0, 0)), "ERR");
    EXPECT_EQ(DecodeCellReference(B({0x00, 0x00, 0x62, 0x00}), At(0, 0)), "$A$99");
    EXPECT_EQ(DecodeCellReference(B({0x00, 0x00}), At(0, 0)), "ERR");
}

// Formulas of the Organiser's syntax, written with the fewest parentheses, as the decoder
// writes them.
class FormulaGenerator {
  public:
    explicit FormulaGenerator(unsigned seed) : rng_(seed) {}

    std::string Next() {
        int prec;
        return Expr(3, prec);
    }

  private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string Ref() {
        std::string r;
        if (Pick(4) == 0) r += '$';
        r += static_cast<char>('A' + Pick(26));
        if (Pick(4) == 0) r += '$';
        return r + std::to_string(1 + Pick(99));
    }

    std::string Atom(int depth, int& prec) {
        prec = 99;
        switch (Pick(depth > 0 ? 9 : 5)) {
            case 0:
            case 1:
                return Ref();
            case 2:
                return std::to_string(Pick(32768));
            case 3: {
                static const char* kDoubles[] = {"2.5E0", "1.25E-3", "4.0E4", "3.14159E2"};
                return kDoubles[Pick(4)];
            }
            case 4: {
                static const char* kBare[] = {"PI", "TODAY", "RAND", "NA", "TRUE", "FALSE"};
                return kBare[Pick(6)];
            }
            case 5: {
                static const char* kStrings[] = {"\"abc\"", "\"a b\"", "\"x&y\"", "\"f()\""};
                return kStrings[Pick(4)];
            }
            case 6: {
                static const char* kLists[] = {"SUM", "AVG", "COUNT", "MIN", "MAX", "VAR", "STD"};
                std::string s = std::string(kLists[Pick(7)]) + "(";
                int n = 1 + Pick(3);
                for (int i = 0; i < n; ++i) {
                    int p;
                    if (i) s += ',';
                    s += Pick(3) == 0 ? Ref() + ":" + Ref() : Expr(depth - 1, p);
                }
                return s + ")";
            }
            case 7: {
                static const std::pair<const char*, int> kFixed[] = {
                    {"ABS", 1}, {"LN", 1}, {"SQRT", 1},  {"ROUND", 2},
                    {"MOD", 2}, {"IF", 3}, {"ATAN2", 2}, {"DATE", 3}};
                const auto& [name, n] = kFixed[Pick(8)];
                std::string s = std::string(name) + "(";
                for (int i = 0; i < n; ++i) {
                    int p;
                    if (i) s += ',';
                    s += Expr(depth - 1, p);
                }
                return s + ")";
            }
            default: {
                int p;
                return "CHOOSE(" + Expr(depth - 1, p) + "," + Ref() + "," + Ref() + ")";
            }
        }
    }

    static std::string Wrap(const std::string& s, bool paren) { return paren ? "(" + s + ")" : s; }

    std::string Expr(int depth, int& prec) {
        if (depth <= 0 || Pick(3) == 0) return Atom(depth, prec);
        static const std::pair<const char*, int> kBinary[] = {
            {"+", 4},  {"-", 4},  {"*", 5}, {"/", 5}, {"**", 7},    {"=", 3},   {"<>", 3},
            {"<=", 3}, {">=", 3}, {"<", 3}, {">", 3}, {" AND ", 1}, {" OR ", 1}};
        int choice = Pick(16);
        if (choice == 14) {
            int pr;
            std::string r = Expr(depth - 1, pr);
            prec = 6;
            return "-" + Wrap(r, pr < 6);
        }
        if (choice == 15) {
            int pr;
            std::string r = Expr(depth - 1, pr);
            prec = 2;
            return " NOT " + Wrap(r, pr < 2);
        }
        const auto& [op, p] = kBinary[choice % 13];
        int pl, pr;
        std::string l = Expr(depth - 1, pl);
        std::string r = Expr(depth - 1, pr);
        prec = p;
        return Wrap(l, pl < p) + op + Wrap(r, pr <= p);
    }

    std::mt19937 rng_;
};

TEST(WksFormulaRoundTrip, GeneratedFormulasComeBackUnchanged) {
    FormulaGenerator gen(20240611);
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string formula = gen.Next();
        if (formula.size() > 200) continue;
        const FormulaOrigin origin = At(i % 99, (i / 99) % 26);
        const Bytes code = EncodeWksFormula(formula, origin);
        ASSERT_NE(code, B({3})) << formula;
        ASSERT_NE(code, B({32, 3})) << formula;
        EXPECT_EQ(DecodeWksFormula(code, origin), formula) << formula;
        ++checked;
    }
    EXPECT_GT(checked, 2000);
}

TEST(WksFormulaRoundTrip, DecodedTextEncodesToTheSameCode) {
    // Organiser text such as 1.0 or A1-(B1) is written differently on the way back, but its
    // code is the same.
    for (const char* formula : {"1.0+A1", "(A1)-(B1)", "a1*2", "0.5", "-(-A1)", "A1 and not B1",
                                "2^3", "sum(a1:b2)", "ROUND(A1/3,2)", "100000"}) {
        const Bytes code = EncodeWksFormula(formula, At(2, 2));
        const std::string text = DecodeWksFormula(code, At(2, 2));
        EXPECT_NE(text, "ERR") << formula;
        EXPECT_EQ(EncodeWksFormula(text, At(2, 2)), code) << formula << " -> " << text;
    }
}

}  // namespace
}  // namespace kestrel
