#pragma once
// clsIniFile: the program's only access to INI files. An object is bound to one file and one
// current section; section operations refuse, with the "IniFile Logic Error" box, until a
// non-blank SectionName is set. Reads of a missing or unreadable file give the defaults; writes
// replace the file atomically and fail (0/false, file unchanged) on a read-only or unreadable
// file. UseWinINI is stored only: there is no system-wide profile file here, so every operation
// keeps using the private file.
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

    // Adds every entry of the current section (key -> raw value, quotes kept); returns the number
    // of entries seen, duplicates included.
    int16_t GetSectEntriesDict(IniDictionary& oDictionary);
    const std::string& PrivPath() const { return privPath_; }
    void setUseWinINI(bool bChoice);
    bool UseWinINI() const { return useWinIni_; }
    // Binds the object to a file (made absolute against the current folder); no section.
    void setIniFile(const std::string& NewFile);
    const std::string& IniFile() const { return iniFile_; }
    void setSectionName(const std::string& SetSection);
    const std::string& SectionName() const { return sectionName_; }
    const std::string& FilePath() const { return filePath_; }
    const std::string& FileExt() const { return fileExt_; }
    // Writes the empty text as the value (the key stays).
    void DeleteStrEntry(const std::string& EntryName);
    // Removes the key.
    void DeleteNumEntry(const std::string& EntryName);
    // Removes the section's entries (its header, comments and blank lines stay); no section then.
    void DeleteSection();
    // The leading decimal number of the value, DefaultInt when the key is missing. Stored numbers
    // beyond 16 bits saturate to -32768 or 32767.
    int16_t GetInt(const std::string& EntryName, int16_t DefaultInt);
    // The section's entries, each followed by a NUL, then one more NUL (at most 4096 characters).
    std::string GetSectEntries();
    // Row 0 the keys, row 1 the values, in file order; returns the count.
    int16_t GetSectEntriesEx(std::array<std::vector<std::string>, 2>& DataArry);
    // The file's section names, each followed by a NUL, then one more; two NULs when there is
    // none (also for a missing file).
    std::string GetSections();
    // The section names as a list; returns their number (0 leaves the list as it was).
    int16_t GetSectionsEx(std::vector<std::string>& DataArry);
    // The value (trimmed, one enclosing pair of quotes removed, at most 254 characters);
    // DefaultStr when the key is missing.
    std::string GetString(const std::string& EntryName, const std::string& DefaultStr);
    // Yes/Y/True/T/On/1/-1 and No/N/False/F/Off/0, in any case; Default for anything else.
    bool GetBool(const std::string& EntryName, bool Default);
    // Nothing is cached: every write is on the disk when it returns.
    void FlushCache();
    // Reads from the given section and file. With ReadNumber the integer's decimal text goes
    // into ReturnStr; otherwise the string does, when one was delivered.
    void IniRead(const std::string& SectionName, const std::string& EntryName, int16_t DefaultInt,
                 const std::string& DefaultStr, std::string& ReturnStr, bool ReadNumber,
                 const std::string& FullPath);
    void IniWrite(const std::string& SectionName, const std::string& EntryName,
                  const std::string& NewVal, const std::string& FullPath);
    // Writes into the current section; non-zero (true) on success.
    int16_t PutInt(const std::string& EntryName, int16_t IntValue);
    int16_t PutString(const std::string& EntryName, const std::string& strValue);
    bool PutBool(const std::string& EntryName, bool BoolValue);
    // Whether the file has a section of that name, without regard to case.
    bool SectExist(const std::string& SectionName);
    const std::string& fileName() const { return fileName_; }

    // The error of the last failed write (number 0 after a successful one).
    const ErrorRecord& LastWriteError() const { return lastWriteError_; }

  private:
    // Shows the refusal box; false when no section is set.
    bool RequireSection();
    void ReportNotRegistered();
    static std::string StripComment(const std::string& line);
    int16_t Write(const std::string& section, const std::string& key,
                  const std::optional<std::string>& value, const std::string& file);

    MessageBoxes* boxes_;
    std::string sectionName_;
    std::string fileName_;
    std::string filePath_;
    std::string iniFile_;
    std::string privPath_;
    std::string fileExt_;
    bool sectionSet_ = false;
    bool useWinIni_ = false;
    ErrorRecord lastWriteError_;
};

}  // namespace kestrel
