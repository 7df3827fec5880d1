#include "services/file_io.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "common/file_ops.h"

namespace kestrel {

bool IsHiddenName(std::string_view name) {
    if (IsBackupName(name)) return true;
    if (name.size() < kPendingPrefix.size()) return false;
    for (std::size_t i = 0; i < kPendingPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kPendingPrefix[i]) return false;
    }
    return true;
}

Result<std::vector<FolderItem>> ListFolderAt(int dirfd, bool followLinks) {
    Result<std::vector<FolderItem>> items = ReadFolder(dirfd, followLinks);
    if (!items) return items;
    std::erase_if(*items, [](const FolderItem& i) { return IsHiddenName(i.name); });
    std::sort(items->begin(), items->end(),
              [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    return items;
}

Result<std::vector<std::string>> ListFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return ErrnoError(errno, "opendir", folder);
    Result<std::vector<FolderItem>> items = ListFolderAt(dir.get(), true);
    if (!items) return ErrnoError(items.error().errnum, "readdir", folder);
    std::vector<std::string> names;
    names.reserve(items->size());
    for (FolderItem& i : *items) names.push_back(std::move(i.name));
    return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace kestrel
