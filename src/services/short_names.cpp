#include "services/short_names.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace kestrel {
namespace {

bool ValidShortChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view kSpecial = "!#$%&'()-@^_`{}~";
    return c < 0x80 && kSpecial.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Characters that can stand in a short name, upper-cased; all others dropped.
std::string CleanPart(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && ValidShortChar(u)) out += static_cast<char>(std::toupper(u));
    }
    return out;
}

// Matches one bracketed list starting after "[" at pattern[p]; sets p past "]". False when the
// list is not closed (then "[" is an ordinary character).
bool MatchList(std::string_view pattern, std::size_t& p, char c, bool& matched) {
    std::size_t i = p;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negate = true;
        ++i;
    }
    bool hit = false;
    bool first = true;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']' && !first) break;
        first = false;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            if (c >= pattern[i] && c <= pattern[i + 2]) hit = true;
            i += 2;
        } else if (pattern[i] == c) {
            hit = true;
        }
    }
    if (i >= pattern.size()) return false;
    p = i + 1;
    matched = hit != negate;
    return true;
}

// Matches the single-character token at pattern[p] against c; advances p past the token.
bool MatchOne(std::string_view pattern, std::size_t& p, char c) {
    const char t = pattern[p];
    if (t == '?') {
        ++p;
        return true;
    }
    if (t == '#') {
        ++p;
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (t == '[') {
        std::size_t q = p + 1;
        bool matched = false;
        if (MatchList(pattern, q, c, matched)) {
            p = q;
            return matched;
        }
    }
    ++p;
    return t == c;
}

}  // namespace

bool IsShortName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : name) {
        if (c != '.' && !ValidShortChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::string> ShortNamesFor(const std::vector<std::string>& names) {
    std::unordered_set<std::string> taken;
    // Room for every name and its short name from the start: no rehashing in a large folder.
    taken.reserve(2 * names.size());
    for (const std::string& n : names) {
        if (IsShortName(n)) taken.insert(Upper(n));
    }
    // The next number worth trying for each stem, extension and number of digits: every smaller
    // number of the same length was taken already, so names that start alike do not test the
    // same candidates again and again.
    std::unordered_map<std::string, int> nextNumber;
    nextNumber.reserve(names.size());
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& n : names) {
        if (IsShortName(n)) {
            out.push_back(n);
            continue;
        }
        const std::size_t dot = n.rfind('.');
        const bool hasExt = dot != std::string::npos && dot > 0;
        std::string base = CleanPart(hasExt ? std::string_view(n).substr(0, dot) : n);
        std::string ext = hasExt ? CleanPart(std::string_view(n).substr(dot + 1)) : "";
        if (ext.size() > 3) ext.resize(3);
        if (base.empty()) base = "_";
        std::string candidate;
        // Numbers of one digit first (stem of six characters), then two (five), and so on.
        for (int digits = 1, first = 1;; ++digits, first *= 10) {
            const int last = first * 10 - 1;
            const std::string stem =
                base.substr(0, static_cast<std::size_t>(std::max(0, 7 - digits)));
            int& next = nextNumber[stem + '.' + ext + '#' + std::to_string(digits)];
            int k = std::max(next, first);
            for (; k <= last; ++k) {
                candidate = stem + "~" + std::to_string(k);
                if (!ext.empty()) candidate += "." + ext;
                if (taken.insert(candidate).second) break;
            }
            next = k + 1;
            if (k <= last) break;
        }
        out.push_back(candidate);
    }
    return out;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starP = std::string_view::npos;  // pattern position after the last "*"
    std::size_t starN = 0;                       // name position that "*" has swallowed up to
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        std::size_t q = p;
        if (p < pattern.size() && MatchOne(pattern, q, name[n])) {
            p = q;
            ++n;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace kestrel
