#include "config/profile.h"

#include <algorithm>
#include <limits>

#include "config/ini_text.h"

namespace kestrel {

namespace {

// A missing or unreadable file reads as an empty one.
IniDocument LoadForReading(const std::string& file) {
    Result<std::optional<std::string>> r = ReadConfigFile(file);
    if (!r || !*r) return {};
    return ParseIniText(**r);
}

// Reads the file for an edit: missing gives an empty document, unreadable an error (writing
// anyway would replace text we never saw).
Status LoadForWriting(const std::string& file, IniDocument& doc) {
    Result<std::optional<std::string>> r = ReadConfigFile(file);
    if (!r) return std::move(r).error();
    doc = *r ? ParseIniText(**r) : IniDocument{};
    return {};
}

std::string StripQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

}  // namespace

std::size_t ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& defaultStr, std::string& out, std::size_t size,
                             const std::string& file) {
    IniDocument doc = LoadForReading(file);
    const IniLine* e = FindEntry(doc, section, key);
    std::string v = e ? StripQuotes(e->value) : defaultStr;
    std::size_t n = size == 0 ? 0 : std::min(v.size(), size - 1);
    out = v.substr(0, n);
    return n;
}

int32_t ProfileGetInt(const std::string& section, const std::string& key, int32_t defaultInt,
                      const std::string& file) {
    IniDocument doc = LoadForReading(file);
    const IniLine* e = FindEntry(doc, section, key);
    if (!e) return defaultInt;
    std::string v = StripQuotes(e->value);
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    int64_t n = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = std::min<int64_t>(n * 10 + (v[i] - '0'), kLimit);
    }
    if (negative) n = -n;
    n = std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(n);
}

std::size_t ProfileGetSection(const std::string& section, std::string& out, std::size_t size,
                              const std::string& file) {
    IniDocument doc = LoadForReading(file);
    std::string all;
    for (const IniLine* e : SectionEntries(doc, section)) {
        all += e->name;
        all += '=';
        all += e->value;
        all += '\0';
    }
    if (size < 2) {
        out.assign(size, '\0');
        return 0;
    }
    if (all.size() + 1 <= size) {
        out = all + '\0';
        return all.size();
    }
    out = all.substr(0, size - 2) + std::string(2, '\0');
    return size - 2;
}

Status ProfileWriteString(const std::string& section, const std::string& key,
                          const std::optional<std::string>& value, const std::string& file) {
    IniDocument doc;
    if (Status loaded = LoadForWriting(file, doc); !loaded) return loaded;
    std::string before = IniToText(doc);
    bool accepted = value ? SetEntry(doc, section, key, *value) : RemoveEntry(doc, section, key);
    if (!accepted) return ErrnoError(EINVAL, "PutString", "not a writable INI name or value");
    std::string after = IniToText(doc);
    // Removing from a file that does not exist creates nothing; every other write goes to the
    // disk, so that a read-only file refuses even an unchanged value.
    if (after.empty() && before.empty()) return {};
    return WriteFileAtomic(file, after);
}

}  // namespace kestrel
