#pragma once
// Conversion between the Organiser's formula text (A1+B1*2, SUM(A1:A5), A1>0 AND B1<>2, 2**3)
// and RPN token text: tokens in reverse Polish order separated by blanks (numbers, references,
// quoted strings, operator symbols, NAME(n) function tokens). Binary operators of equal
// precedence group from the left, as spreadsheets evaluate them, and the way back adds the
// parentheses that keep that grouping. Neither converter reads past the end of its input.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// Precedence of an operator symbol (_ + - * / ^ = <> <= >= < > & | !); 0 for any other text.
int16_t OperatorPrecedence(std::string_view symbol);
// WKS byte code 8..22 of an operator symbol, or -1; and the symbol of a code, or empty.
int OperatorCode(std::string_view symbol);
std::string OperatorSymbol(int code);

// Formula text (without "=") to RPN token text, single blanks between tokens. Empty text for a
// character the converter does not know, a string or function call that never closes, an empty
// function argument, nesting deeper than 32 calls or more than 101 pending operators.
std::string InfixToRpn(std::string_view formula);
// RPN token text to formula text. Empty text for an unknown character, an unclosed string, an
// operator or function without enough operands, or an expression beyond 1024 characters.
std::string RpnToInfix(std::string_view rpn);
// RPN text of one word of a formula: a reference or name as it is, or a function call with its
// arguments (split at the commas outside nested calls and strings) followed by NAME(n).
std::string FunctionCallToRpn(std::string_view word);

}  // namespace kestrel
