#include "services/name_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/organiser_names.h"
#include "services/file_io.h"
#include "services/folder_snapshot.h"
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

// The entry of the open folder dir that name stands for: the exact name, else an entry equal to
// it without regard to case (the first in name order), else the entry whose short name it is.
// Empty when there is none. Only a miss of the exact name looks at the folder: its kept snapshot,
// else one pass over it while it is still changing.
std::optional<std::string> FindEntry(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    std::shared_ptr<const FolderSnapshot> snap = FolderSnapshot::Kept(dir, false);
    const bool shortName = name.find('~') != std::string::npos;
    if (!snap && (shortName || FolderSnapshot::Settled(dir))) {
        Result<std::shared_ptr<const FolderSnapshot>> read = FolderSnapshot::Of(dir, false);
        if (!read) return std::nullopt;
        snap = *read;
    }
    if (!snap) {
        // A folder that is still changing: one pass over its entries, nothing kept.
        std::optional<std::string> best;
        const Status s = VisitFolder(dir, false, [&](std::string_view n, EntryKind) {
            if (SameIgnoringCase(n, name) && !IsHiddenName(n) && (!best || n < *best)) best = n;
        });
        if (!s) return std::nullopt;
        return best;
    }
    if (std::optional<std::string> found = snap->FindIgnoringCase(name)) return found;
    if (shortName) {
        const std::vector<std::string>& names = snap->names();
        const std::vector<std::string>& shortNames = snap->shortNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (SameIgnoringCase(shortNames[i], name)) return names[i];
        }
    }
    return std::nullopt;
}

using SharedFd = std::shared_ptr<const UniqueFd>;

// The folder name in dir as an O_PATH descriptor: confined, no link followed; else following.
SharedFd OpenFolderIn(int dir, const std::string& name, bool followLinks) {
    if (followLinks) {
        const int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_shared<const UniqueFd>(fd);
    }
    Result<UniqueFd> fd = OpenBeneath(dir, name, O_PATH | O_DIRECTORY);
    if (!fd) return nullptr;
    return std::make_shared<const UniqueFd>(std::move(*fd));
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

FolderEntry LocateOrganiserName(const ServiceHost& host, const std::string& name, bool mustExist,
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

    // 3. Walk the folders, each found without regard to case and opened from the descriptor of
    // the one before. Without outside paths the download folder is the top: ".." may not leave
    // it, and no symbolic link is followed on the way, so nothing swapped in during the walk or
    // after it can lead elsewhere.
    const std::string base = outside ? std::string(1, '/') : root;
    const int baseFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return {};
    const SharedFd top = std::make_shared<const UniqueFd>(baseFd);
    struct Step {
        std::string name;
        SharedFd fd;
    };
    std::vector<Step> walked;
    auto here = [&]() { return walked.empty() ? top : walked.back().fd; };
    // The Organiser's bytes above 127 are looked up as their UTF-8 characters, then (for a name
    // an older version stored byte for byte) as they are.
    auto findOrganisers = [](int dir, const std::string& raw) {
        const std::string utf8 = OrganiserNameToUtf8(raw);
        std::optional<std::string> found = FindEntry(dir, utf8);
        if (!found && utf8 != raw) found = FindEntry(dir, raw);
        return found;
    };
    auto descend = [&](const std::string& p, bool organisers) {
        const std::optional<std::string> found =
            organisers ? findOrganisers(here()->get(), p) : FindEntry(here()->get(), p);
        if (!found) return false;
        SharedFd fd = OpenFolderIn(here()->get(), *found, outside);
        if (!fd) return false;
        walked.push_back({*found, std::move(fd)});
        return true;
    };
    if (outside && !fromSystemRoot) {
        for (const std::string& p : SplitComponents(root, '/')) {
            if (!p.empty() && !descend(p, false)) return {};
        }
    }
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
        if (!descend(p, true)) return {};
    }
    std::string folder = base;
    for (const Step& w : walked) folder = JoinPath(folder, w.name);
    const SharedFd folderFd = here();

    // 4. The file itself: an existing entry keeps its own name, a new one is capitalised. A
    // listing's name is matched against the folder's names later, short names included, so it
    // stays as given, in the Organiser's bytes (a short name must not turn into the long name
    // it stands for). A new name gets UTF-8 characters for the Organiser's bytes above 127. The
    // program's own pending files are never the Organiser's.
    const bool pattern = wildcardsAllowed && HasWildcard(file);
    file = Capitalise(file);
    if (!wildcardsAllowed) {
        if (const std::optional<std::string> found = findOrganisers(folderFd->get(), file)) {
            file = *found;
        } else {
            file = OrganiserNameToUtf8(file);
        }
    }
    if (!pattern && IsHiddenName(file)) return {};
    FolderEntry entry(folderFd, file, JoinPath(folder, file), outside);
    if (!pattern) {
        if (const Result<struct stat> st = entry.Stat(); st) {
            if (!wildcardsAllowed && S_ISDIR(st->st_mode)) return {};
            // A link is refused here already; the open refuses one swapped in later.
            if (!outside && S_ISLNK(st->st_mode)) return {};
        }
    }
    return entry;
}

std::string MapOrganiserName(const ServiceHost& host, const std::string& name, bool mustExist,
                             bool wildcardsAllowed) {
    return LocateOrganiserName(host, name, mustExist, wildcardsAllowed).path();
}

}  // namespace kestrel
