#pragma once
// The INI text model behind the profile operations: a file is a list of lines, each kept with its
// exact bytes and line end, so that writing back changes only the lines an edit touches (comments,
// blank lines and unknown lines survive). Sections and keys match without regard to ASCII case;
// the first section of a name and the first entry of a key win.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct IniLine {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    std::string raw;  // the line's bytes without its line end
    std::string eol;  // "\r\n", "\n", or "" for a last line without line end
    // Section: its name between the brackets, trimmed. Entry: key, trimmed.
    std::string name;
    // Entry: the value, trimmed of blanks (quotes kept).
    std::string value;
    // Entry: offset in raw where the value begins (after "=" and the blanks that follow it).
    std::size_t valueStart = 0;
};

struct IniDocument {
    std::vector<IniLine> lines;
    // The line end given to new lines: the file's first line end, CR LF for a file without any.
    std::string eol = "\r\n";
};

// Parses any bytes; never fails. A line is split off at LF (a CR before it belongs to the line
// end). Within a line, text after a NUL byte is ignored. Blanks are space, tab and stray CR.
// A line whose first non-blank character is ";" is a comment; "[name]" (text after "]" ignored)
// starts a section; "key=value" inside a section is an entry; every other line is kept unread.
[[nodiscard]] IniDocument ParseIniText(std::string_view text);

// The document's bytes; ParseIniText followed by IniToText gives back the input unchanged.
[[nodiscard]] std::string IniToText(const IniDocument& doc);

// Index of the first section header of that name, or npos.
[[nodiscard]] std::size_t FindSection(const IniDocument& doc, std::string_view section);
// The first entry of key in the first section of that name, or nullptr.
[[nodiscard]] const IniLine* FindEntry(const IniDocument& doc, std::string_view section,
                                       std::string_view key);
// All entries of the first section of that name, in file order (duplicates included).
[[nodiscard]] std::vector<const IniLine*> SectionEntries(const IniDocument& doc,
                                                         std::string_view section);

// Whether a text can be written as a section name, key or value without changing the file's
// structure (no line ends or NULs anywhere; no "]" in a section; a key non-blank, without "=",
// not starting with "[" or ";").
[[nodiscard]] bool IsWritableSection(std::string_view section);
[[nodiscard]] bool IsWritableKey(std::string_view key);
[[nodiscard]] bool IsWritableValue(std::string_view value);

// Sets key = value: an existing entry keeps its place and the text before its value (so
// "Key = 1" stays spaced), a new key goes after the last entry of its section (or right after the
// header), a new section goes to the end of the file. False (nothing changed) for names or values
// that IsWritable* refuses.
[[nodiscard]] bool SetEntry(IniDocument& doc, std::string_view section, std::string_view key,
                            std::string_view value);
// Removes every entry of key from the section; false when the names are not writable.
bool RemoveEntry(IniDocument& doc, std::string_view section, std::string_view key);
// Replaces the entries of the section by the given "key=value" lines (comments and blank lines of
// the section stay). A missing section is created only when entries are given.
[[nodiscard]] bool ReplaceSection(IniDocument& doc, std::string_view section,
                                  const std::vector<std::string>& entries);

// Case-insensitive comparison of ASCII letters; other bytes compare exactly.
[[nodiscard]] bool IniNamesEqual(std::string_view a, std::string_view b);
// Removes spaces, tabs and CRs at both ends.
[[nodiscard]] std::string_view IniTrim(std::string_view s);

}  // namespace kestrel
