#include "services/name_mapping.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "services/file_io.h"
#include "services/short_names.h"

namespace kestrel {
namespace {

// Longer names than this cannot come from the Organiser's own file system.
constexpr std::size_t kMaxNameLength = 255;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?#[") != std::string_view::npos;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder that name stands for: the exact name, else an entry equal to it without
// regard to case, else the entry whose short name it is. Empty when there is none.
std::optional<std::string> FindEntry(const std::string& folder, const std::string& name) {
    if (Exists(JoinPath(folder, name))) return name;
    Result<std::vector<std::string>> listed = ListFolder(folder);
    if (!listed) return std::nullopt;
    const std::vector<std::string>& names = *listed;
    for (const std::string& n : names) {
        if (SameIgnoringCase(n, name)) return n;
    }
    if (name.find('~') != std::string::npos) {
        const std::vector<std::string> shortNames = ShortNamesFor(names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (SameIgnoringCase(shortNames[i], name)) return names[i];
        }
    }
    return std::nullopt;
}

std::optional<std::string> RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

bool Inside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// A new file's name: a base name entirely in upper case becomes capitalised (SALES.ODB gives
// Sales.odb), as the Organiser's names are upper case.
std::string Capitalise(std::string file) {
    const std::size_t dot = file.rfind('.');
    const std::size_t baseEnd = dot == std::string::npos ? file.size() : dot;
    for (std::size_t i = 0; i < baseEnd; ++i) {
        const auto c = static_cast<unsigned char>(file[i]);
        if (std::toupper(c) != c) return file;
    }
    for (std::size_t i = 1; i < file.size(); ++i) {
        file[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(file[i])));
    }
    return file;
}

std::vector<std::string> SplitComponents(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = s.find(sep, start);
        const std::size_t stop = end == std::string_view::npos ? s.size() : end;
        parts.emplace_back(s.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

bool IsDrivePrefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

}  // namespace

std::string_view LastComponent(std::string_view name) {
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (IsDrivePrefix(name)) name.remove_prefix(2);
    const std::size_t sep = name.find_last_of("\\/");
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    return name;
}

bool HasExtension(std::string_view name) {
    const std::string_view file = LastComponent(name);
    const std::size_t dot = file.rfind('.');
    return dot != std::string_view::npos && file.size() - dot - 1 <= 4;
}

bool NamesAFile(std::string_view name) {
    return !LastComponent(name).empty();
}

std::string MapOrganiserName(const ServiceHost& host, const std::string& name, bool mustExist,
                             bool wildcardsAllowed) {
    // mustExist asks for the existing file's own name; every name is looked up that way here, so
    // that a file is never created beside one that differs only in case.
    (void)mustExist;

    // 1. Trim blanks, turn the Organiser's characters into the PC's.
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    std::string s = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (s.size() > kMaxNameLength) return {};
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return {};
        if (c == '/') c = '\\';
        if (c == '%') c = '_';
        if (c == '>') c = '~';
    }
    if (!wildcardsAllowed && s.find('*') != std::string::npos) return {};

    // 2. The base the name is resolved against. Drive letters mean nothing here: after a drive
    // prefix the name is read as without it, so "C:X" lives in the download folder and "C:\X"
    // at the top the Organiser sees.
    const bool outside = host.AllowOutsidePaths();
    std::error_code ec;
    const std::string download = host.DownloadPath();
    if (download.empty()) return {};
    std::string root = std::filesystem::absolute(download, ec).lexically_normal().string();
    if (ec) return {};
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    bool fromSystemRoot = false;
    std::string_view rest = s;
    if (IsDrivePrefix(rest)) rest.remove_prefix(2);
    if (!rest.empty() && rest[0] == '\\') fromSystemRoot = outside;
    std::vector<std::string> parts = SplitComponents(rest, '\\');
    std::string file = parts.back();
    parts.pop_back();
    if (file.empty() || file == "." || file == "..") return {};

    // 3. Walk the folders, each found without regard to case. Without outside paths the
    // download folder is the top: ".." may not leave it.
    const std::string base = outside ? std::string(1, '/') : root;
    std::vector<std::string> walked;
    if (outside) {
        if (!fromSystemRoot) {
            for (const std::string& p : SplitComponents(root, '/')) {
                if (!p.empty()) walked.push_back(p);
            }
        }
    }
    auto folderOf = [&base](const std::vector<std::string>& comps) {
        std::string f = base;
        for (const std::string& c : comps) f = JoinPath(f, c);
        return f;
    };
    for (const std::string& p : parts) {
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            if (walked.empty()) {
                if (!outside) return {};
                continue;
            }
            walked.pop_back();
            continue;
        }
        const std::string here = folderOf(walked);
        const std::optional<std::string> found = FindEntry(here, p);
        if (!found || !IsFolder(JoinPath(here, *found))) return {};
        walked.push_back(*found);
    }
    const std::string folder = folderOf(walked);
    if (!IsFolder(folder)) return {};

    // 4. No symbolic link may lead out of the download folder.
    std::optional<std::string> realRoot;
    if (!outside) {
        realRoot = RealPath(root);
        const std::optional<std::string> realFolder = RealPath(folder);
        if (!realRoot || !realFolder || !Inside(*realFolder, *realRoot)) return {};
    }

    // 5. The file itself: an existing entry keeps its own name, a new one is capitalised. A
    // listing's name is matched against the folder's names later, short names included, so it
    // stays as given (a short name must not turn into the long name it stands for).
    const bool pattern = wildcardsAllowed && HasWildcard(file);
    file = Capitalise(file);
    if (!wildcardsAllowed) {
        if (const std::optional<std::string> found = FindEntry(folder, file)) file = *found;
    }
    const std::string path = JoinPath(folder, file);
    if (!pattern && Exists(path)) {
        if (!wildcardsAllowed && IsFolder(path)) return {};
        if (realRoot) {
            const std::optional<std::string> realFile = RealPath(path);
            if (!realFile || !Inside(*realFile, *realRoot)) return {};
        }
    }
    return path;
}

}  // namespace kestrel
