#pragma once
// clsIniFile: the program's only access to INI files. An object is bound to one file and one
// current section; section operations refuse, with the "IniFile Logic Error" box, until a
// non-blank SectionName is set. Reads of a missing or unreadable file give the defaults; writes
// replace the file atomically and fail (file unchanged) on a read-only or unreadable file.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/file_io.h"
#include "platform/message_box.h"

namespace kestrel {

// The dictionary GetSectEntriesDict fills: keys compare exactly (case-sensitive); adding a key
// that is already there is refused, so the first value stays.
using IniDictionary = std::map<std::string, std::string>;

class clsIniFile {
  public:
    // boxes shows the refusal message; nullptr: refusals are silent. The file starts as the
    // program's own: its folder, its name, ".ini".
    explicit clsIniFile(MessageBoxes* boxes = nullptr);

    // Binds the object to a file (made absolute against the current folder); no section.
    void setIniFile(const std::string& NewFile);
    const std::string& IniFile() const { return iniFile_; }
    void setSectionName(const std::string& SetSection);
    const std::string& SectionName() const { return sectionName_; }

    // Adds every entry of the current section (key -> raw value, quotes kept); returns the number
    // of entries seen, duplicates included.
    int16_t GetSectEntriesDict(IniDictionary& oDictionary);
    // The section's entries, each followed by a NUL, then one more NUL (at most 4096 characters).
    std::string GetSectEntries();
    // Row 0 the keys, row 1 the values, in file order; returns the count.
    int16_t GetSectEntriesEx(std::array<std::vector<std::string>, 2>& DataArry);
    // The leading decimal number of the value, DefaultInt when the key is missing. Stored numbers
    // beyond 16 bits saturate to -32768 or 32767.
    int16_t GetInt(const std::string& EntryName, int16_t DefaultInt);
    // The value (trimmed, one enclosing pair of quotes removed, at most 254 characters);
    // DefaultStr when the key is missing.
    std::string GetString(const std::string& EntryName, const std::string& DefaultStr);
    // Yes/Y/True/T/On/1/-1 and No/N/False/F/Off/0, in any case; Default for anything else.
    bool GetBool(const std::string& EntryName, bool Default);
    // Writes into the current section: the file is replaced at once, or stays as it was with the
    // error (a read-only or unreadable file, an unwritable folder, a name or value with line
    // breaks, EINVAL; no section set, EINVAL after the refusal box).
    [[nodiscard]] Status PutInt(const std::string& EntryName, int16_t IntValue);
    [[nodiscard]] Status PutString(const std::string& EntryName, const std::string& strValue);
    [[nodiscard]] Status PutBool(const std::string& EntryName, bool BoolValue);

  private:
    // Shows the refusal box; false when no section is set.
    bool RequireSection();
    void ReportNotRegistered();

    MessageBoxes* boxes_;
    std::string sectionName_;
    std::string iniFile_;
    bool sectionSet_ = false;
};

}  // namespace kestrel
