#pragma once
// Short (8.3) names as the Organiser's FILE listings show them, and the wildcard patterns that
// select listed names.
//
// Promises: a name that already is a valid 8.3 name is its own short name; any other name gets an
// upper-case name of at most six characters plus "~1", "~2" ... and an extension of at most three,
// with characters invalid in 8.3 names dropped, unique (case ignored) among the names given.
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// True when name is a valid 8.3 name (case ignored): base of 1-8 characters, at most one ".",
// extension of 1-3 characters, only characters allowed in short names.
[[nodiscard]] bool IsShortName(std::string_view name);

// The short name of every entry of one folder, in the order given. names should hold every entry
// of the folder (files and sub-folders), in a stable order, so that the numbering is repeatable.
[[nodiscard]] std::vector<std::string> ShortNamesFor(const std::vector<std::string>& names);

// Wildcard match: "*" any run of characters, "?" one character, "#" one digit, "[list]" one of
// the listed characters ("a-z" ranges, a leading "!" negates); everything else must be equal.
// Compares exactly: callers upper-case both sides.
[[nodiscard]] bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace kestrel
