#include "config/ini_text.h"

#include <algorithm>

namespace kestrel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Fills the parsed fields of a line from its raw bytes. inSection: a section header came before.
void Classify(IniLine& line, bool inSection) {
    line.kind = IniLine::Kind::Other;
    line.name.clear();
    line.value.clear();
    line.valueStart = 0;
    std::string_view logical = line.raw;
    if (auto nul = logical.find('\0'); nul != std::string_view::npos) {
        logical = logical.substr(0, nul);
    }
    std::size_t lead = 0;
    while (lead < logical.size() && IsBlank(logical[lead])) ++lead;
    std::string_view t = logical.substr(lead);
    if (t.empty() || t[0] == ';') return;
    if (t[0] == '[') {
        auto close = t.find(']');
        if (close == std::string_view::npos) return;
        line.kind = IniLine::Kind::Section;
        line.name = std::string(IniTrim(t.substr(1, close - 1)));
        return;
    }
    if (!inSection) return;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = IniTrim(t.substr(0, eq));
    if (key.empty()) return;
    std::size_t vs = lead + eq + 1;
    while (vs < logical.size() && IsBlank(logical[vs])) ++vs;
    line.kind = IniLine::Kind::Entry;
    line.name = std::string(key);
    line.value = std::string(IniTrim(logical.substr(vs)));
    line.valueStart = vs;
}

// Re-classifies every line (section membership depends on the lines before).
void Reclassify(IniDocument& doc) {
    bool inSection = false;
    for (auto& line : doc.lines) {
        Classify(line, inSection);
        if (line.kind == IniLine::Kind::Section) inSection = true;
    }
}

// [begin, end) of the lines that belong to the first section of that name (header excluded);
// begin is npos when there is no such section.
std::pair<std::size_t, std::size_t> SectionRange(const IniDocument& doc, std::string_view section) {
    std::size_t header = FindSection(doc, section);
    if (header == std::string::npos) return {std::string::npos, std::string::npos};
    std::size_t end = header + 1;
    while (end < doc.lines.size() && doc.lines[end].kind != IniLine::Kind::Section) ++end;
    return {header + 1, end};
}

IniLine MakeLine(std::string raw, const std::string& eol, bool inSection) {
    IniLine line;
    line.raw = std::move(raw);
    line.eol = eol;
    Classify(line, inSection);
    return line;
}

// Inserts a line at index, giving a former last line without line end one first.
void InsertLine(IniDocument& doc, std::size_t index, IniLine line) {
    if (index > 0 && doc.lines[index - 1].eol.empty()) doc.lines[index - 1].eol = doc.eol;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string_view IniTrim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IniNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

IniDocument ParseIniText(std::string_view text) {
    IniDocument doc;
    bool eolChosen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        IniLine line;
        auto lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            line.raw = std::string(text.substr(pos));
            pos = text.size();
        } else {
            std::size_t end = lf;
            if (end > pos && text[end - 1] == '\r') {
                --end;
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.raw = std::string(text.substr(pos, end - pos));
            pos = lf + 1;
            if (!eolChosen) {
                doc.eol = line.eol;
                eolChosen = true;
            }
        }
        doc.lines.push_back(std::move(line));
    }
    Reclassify(doc);
    return doc;
}

std::string IniToText(const IniDocument& doc) {
    std::string out;
    for (const auto& line : doc.lines) {
        out += line.raw;
        out += line.eol;
    }
    return out;
}

std::size_t FindSection(const IniDocument& doc, std::string_view section) {
    std::string_view want = IniTrim(section);
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const auto& line = doc.lines[i];
        if (line.kind == IniLine::Kind::Section && IniNamesEqual(line.name, want)) return i;
    }
    return std::string::npos;
}

const IniLine* FindEntry(const IniDocument& doc, std::string_view section, std::string_view key) {
    auto [begin, end] = SectionRange(doc, section);
    if (begin == std::string::npos) return nullptr;
    std::string_view want = IniTrim(key);
    for (std::size_t i = begin; i < end; ++i) {
        const auto& line = doc.lines[i];
        if (line.kind == IniLine::Kind::Entry && IniNamesEqual(line.name, want)) return &line;
    }
    return nullptr;
}

std::vector<const IniLine*> SectionEntries(const IniDocument& doc, std::string_view section) {
    std::vector<const IniLine*> out;
    auto [begin, end] = SectionRange(doc, section);
    if (begin == std::string::npos) return out;
    for (std::size_t i = begin; i < end; ++i) {
        if (doc.lines[i].kind == IniLine::Kind::Entry) out.push_back(&doc.lines[i]);
    }
    return out;
}

bool IsWritableSection(std::string_view section) {
    return !IniTrim(section).empty() && !HasLineBreakOrNul(section) &&
           section.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
    std::string_view k = IniTrim(key);
    return !k.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
           k[0] != '[' && k[0] != ';';
}

bool IsWritableValue(std::string_view value) {
    return !HasLineBreakOrNul(value);
}

bool SetEntry(IniDocument& doc, std::string_view section, std::string_view key,
              std::string_view value) {
    if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
        return false;
    }
    std::string_view k = IniTrim(key);
    auto [begin, end] = SectionRange(doc, section);
    if (begin == std::string::npos) {
        std::size_t at = doc.lines.size();
        InsertLine(doc, at, MakeLine("[" + std::string(IniTrim(section)) + "]", doc.eol, true));
        InsertLine(doc, at + 1, MakeLine(std::string(k) + "=" + std::string(value), doc.eol, true));
        return true;
    }
    std::size_t insertAt = begin;  // right after the header when the section has no entry
    for (std::size_t i = begin; i < end; ++i) {
        auto& line = doc.lines[i];
        if (line.kind != IniLine::Kind::Entry) continue;
        if (IniNamesEqual(line.name, k)) {
            line.raw = line.raw.substr(0, line.valueStart) + std::string(value);
            Classify(line, true);
            return true;
        }
        insertAt = i + 1;
    }
    InsertLine(doc, insertAt, MakeLine(std::string(k) + "=" + std::string(value), doc.eol, true));
    return true;
}

bool RemoveEntry(IniDocument& doc, std::string_view section, std::string_view key) {
    if (!IsWritableSection(section) || !IsWritableKey(key)) return false;
    auto [begin, end] = SectionRange(doc, section);
    if (begin == std::string::npos) return true;
    std::string_view k = IniTrim(key);
    std::string lastEol = doc.lines.back().eol;
    auto first = doc.lines.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = doc.lines.begin() + static_cast<std::ptrdiff_t>(end);
    doc.lines.erase(std::remove_if(first, last,
                                   [&](const IniLine& l) {
                                       return l.kind == IniLine::Kind::Entry &&
                                              IniNamesEqual(l.name, k);
                                   }),
                    last);
    // A removed last line took the "no final line end" with it; the file keeps ending the same way.
    if (!doc.lines.empty() && lastEol.empty()) doc.lines.back().eol.clear();
    return true;
}

bool ReplaceSection(IniDocument& doc, std::string_view section,
                    const std::vector<std::string>& entries) {
    if (!IsWritableSection(section)) return false;
    for (const auto& e : entries) {
        auto eq = e.find('=');
        if (eq == std::string::npos || !IsWritableKey(e.substr(0, eq)) || !IsWritableValue(e)) {
            return false;
        }
    }
    auto [begin, end] = SectionRange(doc, section);
    if (begin == std::string::npos) {
        if (entries.empty()) return true;
        std::size_t at = doc.lines.size();
        InsertLine(doc, at, MakeLine("[" + std::string(IniTrim(section)) + "]", doc.eol, true));
        begin = end = at + 1;
    } else {
        std::string lastEol = doc.lines.back().eol;
        auto first = doc.lines.begin() + static_cast<std::ptrdiff_t>(begin);
        auto last = doc.lines.begin() + static_cast<std::ptrdiff_t>(end);
        auto kept = std::remove_if(first, last,
                                   [](const IniLine& l) { return l.kind == IniLine::Kind::Entry; });
        end -= static_cast<std::size_t>(last - kept);
        doc.lines.erase(kept, last);
        if (!doc.lines.empty() && lastEol.empty()) doc.lines.back().eol.clear();
    }
    std::size_t at = begin;
    for (const auto& e : entries) InsertLine(doc, at++, MakeLine(e, doc.eol, true));
    (void)end;
    return true;
}

}  // namespace kestrel
