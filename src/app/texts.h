#pragma once
// The user-visible texts: built-in defaults, replaced entry by entry from the text sections of
// the INI file ([DisplayStrings], [InfoStrings], [Dialogs], [ErrorMessages]); a few are fixed.
#include <array>
#include <string>

#include "config/ini_file.h"

namespace kestrel {

// The two display lines of a window state. An empty line leaves that display line unchanged.
struct DisplayPair {
    std::string line1;
    std::string line2;
    bool operator==(const DisplayPair&) const = default;
};

struct Texts {
    // Index = window state 0..14.
    std::array<DisplayPair, 15> DisplayStrings;
    // Index = port result code 2..6 (0 and 1 stay empty); fixed.
    std::array<std::string, 7> PortTexts;
    // Captions of the statistics headings tlStatLabel (1)..(4) at index 0..3.
    std::array<std::string, 4> StatLabels;
    // Caption of tlWarning.
    std::string WarningCaption;
    // Folder picker: caption part after "Kestrel - ", and prompt.
    std::string FolderCaption;
    std::string DownloadPathPrompt;
    // Index 0..5 as read (index 6 holds no text).
    std::array<std::string, 7> ErrorMessages;
    std::string OnExitAskText;
    std::string OnShutdownAskText;
    // The download-folder warning, fixed.
    std::string DLPathNotFound1;
    std::string DLPathNotFound2;
};

// Fills every table with the built-in texts (the unnamed display entries empty).
void LoadDefaultTexts(Texts& texts);

// Loads the defaults, then replaces each text whose key the INI file has. When [InfoStrings] has
// no Error key, writes Error="Error" there (a failed write is ignored: the caption stays).
void get_Messages(clsIniFile& ini, Texts& texts);

// A [DisplayStrings] value: "line 1" or "line 1","line 2", anything after the last quote ignored;
// a value without quotes is line 1 as a whole.
DisplayPair ParseDisplayValue(std::string value);

DisplayPair MakeDisplayPair(const std::string& line1, const std::string& line2);

// Removes a leading and a trailing double quote, each only when present; changes text too.
std::string Unquote(std::string& text);

// The entries of a section as key -> raw value (case-sensitive keys, first of duplicates).
IniDictionary ReadSectionDictionary(clsIniFile& ini, const std::string& section);

}  // namespace kestrel
