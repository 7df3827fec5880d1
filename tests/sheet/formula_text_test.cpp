#include "sheet/formula_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

struct InfixCase {
    std::string formula;
    std::string rpn;
};

TEST(InfixToRpn, ConvertsTheOrganisersSyntax) {
    const InfixCase cases[] = {
        {"A1+B1*2", "A1 B1 2 * +"},
        // Equal precedence groups from the left, as spreadsheets evaluate it.
        {"A1-B1-C1", "A1 B1 - C1 -"},
        {"A1-B1+C1", "A1 B1 - C1 +"},
        {"A1-(B1-C1)", "A1 B1 C1 - -"},
        {"(A1-B1)*C1", "A1 B1 - C1 *"},
        {"2**3**2", "2 3 ^ 2 ^"},
        {"2^3", "2 3 ^"},
        {"-A1", "A1 _"},
        {"A1*-B1", "A1 B1 _ *"},
        {"(-A1)", "A1 _"},
        {"A1-B1", "A1 B1 -"},
        {"+A1", "A1"},
        {"-A1^2", "A1 2 ^ _"},
        {"A1 and B1", "A1 B1 &"},
        {"A1 OR B1", "A1 B1 |"},
        {"NOT A1", "A1 !"},
        {"NOT A1=B1", "A1 B1 = !"},
        {"A1>0 AND B1<>2", "A1 0 > B1 2 <> &"},
        {"A1<=B1", "A1 B1 <="},
        {"A1>=B1", "A1 B1 >="},
        {"A1<B1", "A1 B1 <"},
        {"ANDY", "ANDY"},
        {"SUM(A1:A3,B2)", "A1:A3 B2 SUM(2)"},
        {"PI()", "PI(0)"},
        {"PI", "PI"},
        {"$A$1+A$2+$B3", "$A$1 A$2 + $B3 +"},
        {"\"a b\"", "\"a b\""},
        // Calls split at their own commas only, so nested calls survive.
        {"MAX(A1,MIN(B1,B2))", "A1 B1 B2 MIN(2) MAX(2)"},
        {"IF(A1>1,\"x,y\",2)", "A1 1 > \"x,y\" 2 IF(3)"},
        {"1.5E-3*A1", "1.5E-3 A1 *"},
        {"", ""},
        // Unknown characters, unclosed strings or calls, empty arguments: nothing.
        {"2%", ""},
        {"A1+%", ""},
        {"1,2", ""},
        {"SUM(A1", ""},
        {"\"abc", ""},
        {"SUM(A1,)", ""},
        {"1#2", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InfixToRpn(c.formula), c.rpn) << c.formula;
    }
}

TEST(InfixToRpn, BoundsStackAndNesting) {
    // 101 pending negations fit the stack, 102 do not.
    EXPECT_EQ(InfixToRpn(std::string(101, '-') + "1").substr(0, 3), "1 _");
    EXPECT_EQ(InfixToRpn(std::string(102, '-') + "1"), "");
    std::string nested = "1";
    for (int i = 0; i < 30; ++i) nested = "ABS(" + nested + ")";
    EXPECT_NE(InfixToRpn(nested), "");
    for (int i = 0; i < 10; ++i) nested = "ABS(" + nested + ")";
    EXPECT_EQ(InfixToRpn(nested), "");
    // A long run of closing parentheses costs nothing and fails nothing.
    EXPECT_EQ(InfixToRpn("A1" + std::string(100000, ')')), "A1");
}

TEST(FunctionCallToRpn, ConvertsOneWord) {
    EXPECT_EQ(FunctionCallToRpn("A1"), "A1");
    EXPECT_EQ(FunctionCallToRpn("SUM(A1:A3,B2)"), "A1:A3 B2 SUM(2)");
    EXPECT_EQ(FunctionCallToRpn("PI()"), "PI(0)");
    EXPECT_EQ(FunctionCallToRpn("ROUND(A1*2,1)"), "A1 2 * 1 ROUND(2)");
}

TEST(RpnToInfix, WritesMinimalParentheses) {
    const InfixCase cases[] = {
        {"A1+B1*2", "A1 B1 2 * +"},
        {"A1-B1-C1", "A1 B1 - C1 -"},
        {"A1-(B1-C1)", "A1 B1 C1 - -"},
        {"(A1-B1)*C1", "A1 B1 - C1 *"},
        {"2^3^2", "2 3 ^ 2 ^"},
        {"2^(3^2)", "2 3 2 ^ ^"},
        {"-7", "7 _"},
        {"!A1", "A1 !"},
        {"A1*-B1", "A1 B1 _ *"},
        {"2^(-3)", "2 3 _ ^"},
        {"SUM(A1:A3,B2)", "A1:A3 B2 SUM(2)"},
        {"PI()", "PI(0)"},
        {"A1&B1", "A1 B1 &"},
        {"0.5+1", ".5 1 +"},
        {"1.0E-3", "1.0E-3"},
        {"\"a b\"&A1", "\"a b\"   A1 &"},
        {"A1<>B1", "A1 B1 <>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RpnToInfix(c.rpn), c.formula) << c.rpn;
    }
}

TEST(RpnToInfix, RejectsWhatItCannotConvert) {
    for (const char* rpn : {"A1 +", "+", "SUM(2)", "A1 SUM(3", "A1 SUM(x)", "\"abc", "A1 #", ""}) {
        EXPECT_EQ(RpnToInfix(rpn), "") << rpn;
    }
    // An expression that grows beyond 1024 characters is refused, in linear time.
    std::string rpn = "A1";
    for (int i = 0; i < 20000; ++i) rpn += " A1 +";
    EXPECT_EQ(RpnToInfix(rpn), "");
}

TEST(OperatorPrecedence, FollowsTheOperatorTable) {
    const std::pair<const char*, int> table[] = {
        {"_", 6},  {"+", 4}, {"-", 4}, {"*", 5}, {"/", 5}, {"^", 7}, {"=", 3}, {"<>", 3}, {"<=", 3},
        {">=", 3}, {"<", 3}, {">", 3}, {"&", 1}, {"|", 1}, {"!", 2}, {"(", 0}, {"A1", 0}, {"", 0}};
    for (const auto& [sym, prec] : table) EXPECT_EQ(OperatorPrecedence(sym), prec) << sym;
    EXPECT_EQ(OperatorCode("_"), 8);
    EXPECT_EQ(OperatorCode("^"), 13);
    EXPECT_EQ(OperatorCode("<>"), 15);
    EXPECT_EQ(OperatorCode("!"), 22);
    EXPECT_EQ(OperatorCode("<"), 18);
    EXPECT_EQ(OperatorCode("x"), -1);
    EXPECT_EQ(OperatorSymbol(16), "<=");
    EXPECT_EQ(OperatorSymbol(23), "");
}

}  // namespace
}  // namespace kestrel
