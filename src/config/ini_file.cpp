#include "config/ini_file.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "config/ini_text.h"
#include "config/profile.h"

namespace kestrel {

namespace {

constexpr std::size_t kStringBuffer = 255;
constexpr std::size_t kSectionBuffer = 4096;

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string OwnIniFile() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::filesystem::path exe(std::string(buf, static_cast<std::size_t>(n)));
    if (exe.stem().empty()) return {};
    return (exe.parent_path() / exe.stem()).string() + ".ini";
}

int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// Splits a NUL-separated listing ("a\0b\0\0") into its items.
std::vector<std::string> SplitListing(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < s.size() && s[pos] != '\0') {
        auto nul = s.find('\0', pos);
        if (nul == std::string::npos) nul = s.size();
        out.push_back(s.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return out;
}

}  // namespace

clsIniFile::clsIniFile(MessageBoxes* boxes) : boxes_(boxes) {
    std::string own = OwnIniFile();
    if (!own.empty()) setIniFile(own);
}

void clsIniFile::setIniFile(const std::string& NewFile) {
    std::error_code ec;
    std::filesystem::path p(NewFile);
    std::filesystem::path abs = NewFile.empty() ? p : std::filesystem::absolute(p, ec);
    if (ec) abs = p;
    abs = abs.lexically_normal();
    privPath_ = abs.string();
    iniFile_ = privPath_;
    std::string name = abs.filename().string();
    filePath_ = privPath_.size() > name.size()
                    ? privPath_.substr(0, privPath_.size() - name.size() - 1)
                    : std::string();
    fileName_ = abs.stem().string();
    std::string ext = abs.extension().string();
    fileExt_ = ext.empty() ? ext : ext.substr(1);
    sectionSet_ = false;
    useWinIni_ = false;
}

void clsIniFile::setUseWinINI(bool bChoice) {
    if (bChoice == useWinIni_) return;
    useWinIni_ = bChoice;
    sectionSet_ = false;
}

void clsIniFile::setSectionName(const std::string& SetSection) {
    sectionName_ = SetSection;
    sectionSet_ = !IniTrim(SetSection).empty();
}

void clsIniFile::ReportNotRegistered() {
    if (!boxes_) return;
    (void)boxes_->Show("IniFile Logic Error",
                       "[Section] and FileName Not Registered in Private.Ini!",
                       MsgIcon::Information, MsgButtons::Ok);
}

bool clsIniFile::RequireSection() {
    if (sectionSet_) return true;
    ReportNotRegistered();
    return false;
}

int16_t clsIniFile::Write(const std::string& section, const std::string& key,
                          const std::optional<std::string>& value, const std::string& file) {
    lastWriteError_ = ProfileWriteString(section, key, value, file);
    return lastWriteError_.ok() ? 1 : 0;
}

int16_t clsIniFile::GetSectEntriesDict(IniDictionary& oDictionary) {
    if (!RequireSection()) return 0;
    std::string s = GetSectEntries();
    if (s.size() == 1) return 0;
    int count = 0;
    for (const std::string& e : SplitListing(s)) {
        auto eq = e.find('=');
        std::string key = e.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : e.substr(eq + 1);
        oDictionary.try_emplace(key, value);
        ++count;
    }
    return Saturate16(count);
}

void clsIniFile::DeleteStrEntry(const std::string& EntryName) {
    if (!RequireSection()) return;
    Write(sectionName_, EntryName, std::string(), iniFile_);
}

void clsIniFile::DeleteNumEntry(const std::string& EntryName) {
    if (!RequireSection()) return;
    Write(sectionName_, EntryName, std::nullopt, iniFile_);
}

void clsIniFile::DeleteSection() {
    if (!RequireSection()) return;
    lastWriteError_ = ProfileWriteSection(sectionName_, {}, iniFile_);
    sectionName_.clear();
    sectionSet_ = false;
}

int16_t clsIniFile::GetInt(const std::string& EntryName, int16_t DefaultInt) {
    if (!RequireSection()) return 0;
    return Saturate16(ProfileGetInt(sectionName_, EntryName, DefaultInt, iniFile_));
}

std::string clsIniFile::GetSectEntries() {
    if (!RequireSection()) return {};
    std::string buf;
    std::size_t n = ProfileGetSection(sectionName_, buf, kSectionBuffer, iniFile_);
    return buf.substr(0, n + 1);
}

int16_t clsIniFile::GetSectEntriesEx(std::array<std::vector<std::string>, 2>& DataArry) {
    if (!RequireSection()) return 0;
    std::string s = GetSectEntries();
    if (s.size() == 1) return 0;
    int count = 0;
    for (const std::string& e : SplitListing(s)) {
        auto eq = e.find('=');
        std::size_t i = static_cast<std::size_t>(count);
        for (auto& row : DataArry) {
            if (row.size() < i + 1) row.resize(i + 1);
        }
        DataArry[0][i] = e.substr(0, eq);
        DataArry[1][i] = eq == std::string::npos ? std::string() : e.substr(eq + 1);
        ++count;
    }
    return Saturate16(count);
}

std::string clsIniFile::StripComment(const std::string& line) {
    if (!line.empty() && line[0] == ';') return {};
    return std::string(IniTrim(std::string_view(line).substr(0, line.find(';'))));
}

std::string clsIniFile::GetSections() {
    if (!RequireSection()) return {};
    std::string out;
    ReadResult r = ReadConfigFile(iniFile_);
    if (r.status == ReadStatus::Ok) {
        for (const IniLine& line : ParseIniText(r.bytes).lines) {
            std::string t = StripComment(line.raw);
            if (t.size() >= 2 && t[0] == '[' && t.find(']') == t.size() - 1) {
                out += t.substr(1, t.size() - 2);
                out += '\0';
            }
        }
    }
    out += '\0';
    if (out.size() == 1) out += '\0';
    return out;
}

int16_t clsIniFile::GetSectionsEx(std::vector<std::string>& DataArry) {
    if (!RequireSection()) return 0;
    std::vector<std::string> names = SplitListing(GetSections());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (DataArry.size() < i + 1) DataArry.resize(i + 1);
        DataArry[i] = names[i];
    }
    return Saturate16(static_cast<int32_t>(std::min<std::size_t>(names.size(), 32767)));
}

std::string clsIniFile::GetString(const std::string& EntryName, const std::string& DefaultStr) {
    if (!RequireSection()) return {};
    std::string buf;
    std::size_t n =
        ProfileGetString(sectionName_, EntryName, DefaultStr, buf, kStringBuffer, iniFile_);
    return n > 0 ? buf : std::string();
}

bool clsIniFile::GetBool(const std::string& EntryName, bool Default) {
    if (!RequireSection()) return Default;
    std::string t(IniTrim(Upper(GetString(EntryName, Default ? "True" : "False"))));
    static const char* const kTrue[] = {"YES", "Y", "TRUE", "T", "ON", "1", "-1"};
    static const char* const kFalse[] = {"NO", "N", "FALSE", "F", "OFF", "0"};
    for (const char* w : kTrue) {
        if (t == w) return true;
    }
    for (const char* w : kFalse) {
        if (t == w) return false;
    }
    return Default;
}

void clsIniFile::FlushCache() {
    if (!RequireSection()) return;
}

void clsIniFile::IniRead(const std::string& SectionName, const std::string& EntryName,
                         int16_t DefaultInt, const std::string& DefaultStr, std::string& ReturnStr,
                         bool ReadNumber, const std::string& FullPath) {
    if (ReadNumber) {
        ReturnStr =
            std::to_string(Saturate16(ProfileGetInt(SectionName, EntryName, DefaultInt, FullPath)));
        return;
    }
    std::string buf;
    if (ProfileGetString(SectionName, EntryName, DefaultStr, buf, kStringBuffer, FullPath) > 0) {
        ReturnStr = buf;
    }
}

void clsIniFile::IniWrite(const std::string& SectionName, const std::string& EntryName,
                          const std::string& NewVal, const std::string& FullPath) {
    Write(SectionName, EntryName, NewVal, FullPath);
}

int16_t clsIniFile::PutInt(const std::string& EntryName, int16_t IntValue) {
    if (!RequireSection()) return 0;
    return Write(sectionName_, EntryName, std::to_string(IntValue), iniFile_);
}

int16_t clsIniFile::PutString(const std::string& EntryName, const std::string& strValue) {
    if (!RequireSection()) return 0;
    return Write(sectionName_, EntryName, strValue, iniFile_);
}

bool clsIniFile::PutBool(const std::string& EntryName, bool BoolValue) {
    if (!RequireSection()) return false;
    return PutString(EntryName, BoolValue ? "True" : "False") != 0;
}

bool clsIniFile::SectExist(const std::string& SectionName) {
    if (!RequireSection()) return false;
    std::string all = std::string(1, '\0') + Upper(GetSections());
    std::string want = std::string(1, '\0') + Upper(SectionName) + std::string(1, '\0');
    return all.find(want) != std::string::npos;
}

}  // namespace kestrel
