#include "config/ini_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    iniFile_ = abs.lexically_normal().string();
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

Status clsIniFile::PutInt(const std::string& EntryName, int16_t IntValue) {
    return PutString(EntryName, std::to_string(IntValue));
}

Status clsIniFile::PutString(const std::string& EntryName, const std::string& strValue) {
    if (!RequireSection()) return Error{EINVAL, "no section chosen in " + iniFile_, "PutString"};
    return ProfileWriteString(sectionName_, EntryName, strValue, iniFile_);
}

Status clsIniFile::PutBool(const std::string& EntryName, bool BoolValue) {
    return PutString(EntryName, BoolValue ? "True" : "False");
}

}  // namespace kestrel
