#include "platform/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/file_ops.h"
#include "platform/user_folders.h"

namespace kestrel {

namespace {

// One line per value: key path TAB name TAB type TAB data; a key without values is its path
// alone. Control characters (TAB and line ends among them) are written as \xHH, and so is a
// backslash that is followed by an x, and a "#" that starts a key (the line would read as a
// comment).
struct RegEntry {
    std::string key;
    std::string name;  // empty with type 0: the key's own line
    int type = 0;
    std::string data;
};

constexpr std::size_t kMaxStoreSize = 256 * 1024;

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // A backslash stays readable unless it would look like an escape.
        bool escape = c < 0x20 || c == 0x7F || (c == '\\' && i + 1 < s.size() && s[i + 1] == 'x');
        if (escape) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += s[i];
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "\xHH" is the byte HH; any other backslash is itself.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
            HexDigit(s[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = line.find(sep, start);
        parts.push_back(
            line.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Reads the store; damaged lines are skipped. A missing store holds nothing; one that exists
// but cannot be used is an error (and must not be overwritten).
Result<std::vector<RegEntry>> Load(const std::string& path) {
    std::vector<RegEntry> entries;
    Result<Bytes> text = ReadBoundedFile(path, kMaxStoreSize);
    if (!text) {
        if (text.error().errnum == ENOENT) return entries;
        return std::move(text).error();
    }
    for (std::string line : Split(*text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Split(line, '\t');
        RegEntry e;
        e.key = Unescape(f[0]);
        if (e.key.empty()) continue;
        if (f.size() == 4) {
            char* end = nullptr;
            long type = std::strtol(f[2].c_str(), &end, 10);
            if (*end != '\0' || (type != kRegSz && type != kRegDword)) continue;
            e.name = Unescape(f[1]);
            e.data = Unescape(f[3]);
            e.type = static_cast<int>(type);
        } else if (f.size() != 1) {
            continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

Status Store(const std::string& path, const std::vector<RegEntry>& entries) {
    std::string text = "# Kestrel per-user values: key, name, type (1 text, 4 number), data\n";
    for (const auto& e : entries) {
        const std::string key = Escape(e.key);
        text += !key.empty() && key[0] == '#' ? "\\x23" + key.substr(1) : key;
        if (e.type != 0) {
            text += '\t' + Escape(e.name) + '\t' + std::to_string(e.type) + '\t' + Escape(e.data);
        }
        text += '\n';
    }
    const std::string folder = FolderOf(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0700) != 0) {
        return ErrnoError(errno, "mkdir", folder);
    }
    // The values are the user's own business: a new store is readable by its owner only.
    ReplaceOptions options;
    options.newFileMode = 0600;
    return ReplaceFileAtomic(path, text, options);
}

bool IsKeyLine(const RegEntry& e, const std::string& key) {
    return e.type == 0 && SameName(e.key, key);
}

// The store's path, or the error of a call that cannot reach it.
Result<std::string> StorePath(uint32_t root, const std::string& keyPath, const char* call) {
    if (root != kHkeyCurrentUser) {
        return Error{EINVAL, "only HKEY_CURRENT_USER is kept, not root " + std::to_string(root),
                     call};
    }
    if (keyPath.empty()) return Error{EINVAL, "an empty key path", call};
    std::string path = RegistryFilePath();
    if (path.empty()) {
        return Error{ENOENT, "no folder for Kestrel.registry (neither XDG_CONFIG_HOME nor HOME)",
                     call};
    }
    return path;
}

// The data line of a number text: rounded, as the unsigned 32-bit value; nullopt when the text
// is no number or out of range.
std::optional<std::string> DwordData(const std::string& value) {
    char* end = nullptr;
    double d = std::strtod(value.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (value.empty() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    double r = std::round(d);
    if (r < -2147483648.0 || r > 4294967295.0) return std::nullopt;
    auto n = static_cast<long long>(r);
    return std::to_string(static_cast<uint32_t>(n < 0 ? n + 0x100000000LL : n));
}

}  // namespace

std::string RegistryFilePath() {
    std::string folder = GetSpecialFolder(kCsidlAppData);
    return folder.empty() ? std::string() : folder + "/Kestrel.registry";
}

Result<std::optional<std::string>> ReadRegValue(uint32_t root, const std::string& keyPath,
                                                const std::string& valueName) {
    Result<std::string> path = StorePath(root, keyPath, "ReadRegValue");
    if (!path) return std::move(path).error();
    Result<std::vector<RegEntry>> entries = Load(*path);
    if (!entries) return std::move(entries).error();
    for (const auto& e : *entries) {
        if (e.type == 0 || !SameName(e.key, keyPath) || !SameName(e.name, valueName)) continue;
        if (e.type == kRegSz) return std::optional<std::string>(e.data);
        char* end = nullptr;
        long long n = std::strtoll(e.data.c_str(), &end, 10);
        if (*end != '\0' || e.data.empty() || n < 0 || n > 0xFFFFFFFFLL) break;
        return std::optional<std::string>(
            std::to_string(static_cast<int32_t>(static_cast<uint32_t>(n))));
    }
    return std::optional<std::string>();
}

Status WriteRegValue(uint32_t root, const std::string& keyPath, int valueType,
                     const std::string& valueName, const std::string& value) {
    Result<std::string> path = StorePath(root, keyPath, "WriteRegValue");
    if (!path) return std::move(path).error();
    std::string data;
    if (valueType == kRegSz) {
        data = value;
    } else if (valueType == kRegDword) {
        std::optional<std::string> number = DwordData(value);
        if (!number) {
            return Error{EINVAL, valueName + ": \"" + value + "\" is no 32-bit number",
                         "WriteRegValue"};
        }
        data = std::move(*number);
    } else {
        return Error{EINVAL,
                     valueName + ": values of type " + std::to_string(valueType) + " are not kept",
                     "WriteRegValue"};
    }
    Result<std::vector<RegEntry>> entries = Load(*path);
    if (!entries) return std::move(entries).error();
    bool keyFound = false;
    bool stored = false;
    for (auto& e : *entries) {
        if (IsKeyLine(e, keyPath)) keyFound = true;
        if (e.type != 0 && SameName(e.key, keyPath) && SameName(e.name, valueName)) {
            e.type = valueType;
            e.data = data;
            stored = true;
        }
    }
    if (!keyFound) entries->push_back({keyPath, "", 0, ""});
    if (!stored) entries->push_back({keyPath, valueName, valueType, data});
    return Store(*path, *entries);
}

Status DeleteRegKey(const std::string& keyPath) {
    Result<std::string> path = StorePath(kHkeyCurrentUser, keyPath, "DeleteRegKey");
    if (!path) return std::move(path).error();
    Result<std::vector<RegEntry>> entries = Load(*path);
    if (!entries) return std::move(entries).error();
    bool found = false;
    std::vector<RegEntry> kept;
    for (auto& e : *entries) {
        if (SameName(e.key, keyPath)) {
            found = true;
            continue;
        }
        if (e.key.size() > keyPath.size() && SameName(e.key.substr(0, keyPath.size()), keyPath) &&
            e.key[keyPath.size()] == '\\') {
            return Error{ENOTEMPTY, keyPath + " has subkeys", "DeleteRegKey"};
        }
        kept.push_back(std::move(e));
    }
    if (!found) return Error{ENOENT, keyPath + ": no such key", "DeleteRegKey"};
    return Store(*path, kept);
}

}  // namespace kestrel
