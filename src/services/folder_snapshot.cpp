#include "services/folder_snapshot.h"

#include <sys/stat.h>

#include <cctype>
#include <ctime>

#include "services/file_io.h"
#include "services/short_names.h"

namespace kestrel {
namespace {

// Coarser than any local file system's time stamps (a kernel tick is at most 10 ms).
constexpr long long kSettledNs = 100'000'000;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

long long Ns(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What identifies a folder's state: any entry added, removed or renamed changes it.
struct FolderState {
    dev_t dev = 0;
    ino_t ino = 0;
    long long mtime = 0;
    long long ctime = 0;
    off_t size = 0;
    bool followLinks = false;
    bool operator==(const FolderState&) const = default;
};

struct KeptFolder {
    FolderState state;
    std::shared_ptr<const FolderSnapshot> snapshot;
};

KeptFolder& LastFolder() {
    static KeptFolder kept;
    return kept;
}

bool StateOf(int dirfd, bool followLinks, FolderState& state) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return false;
    state =
        FolderState{st.st_dev, st.st_ino, Ns(st.st_mtim), Ns(st.st_ctim), st.st_size, followLinks};
    return true;
}

bool IsSettled(const FolderState& state) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now) - state.mtime > kSettledNs && Ns(now) - state.ctime > kSettledNs;
}

}  // namespace

std::shared_ptr<const FolderSnapshot> FolderSnapshot::Kept(int dirfd, bool followLinks) {
    FolderState state;
    if (!StateOf(dirfd, followLinks, state)) return nullptr;
    KeptFolder& kept = LastFolder();
    return kept.snapshot && kept.state == state ? kept.snapshot : nullptr;
}

bool FolderSnapshot::Settled(int dirfd) {
    FolderState state;
    return StateOf(dirfd, false, state) && IsSettled(state);
}

Result<std::shared_ptr<const FolderSnapshot>> FolderSnapshot::Of(int dirfd, bool followLinks) {
    FolderState state;
    if (!StateOf(dirfd, followLinks, state)) return ErrnoError(errno, "fstat", "folder");
    KeptFolder& kept = LastFolder();
    if (kept.snapshot && kept.state == state) return kept.snapshot;

    Result<std::vector<FolderItem>> items = ListFolderAt(dirfd, followLinks);
    if (!items) return std::move(items).error();
    auto snap = std::make_shared<FolderSnapshot>();
    snap->names_.reserve(items->size());
    snap->kinds_.reserve(items->size());
    for (FolderItem& item : *items) {
        snap->names_.push_back(std::move(item.name));
        snap->kinds_.push_back(item.kind);
    }
    // Read while it was still changing, a snapshot may miss a change with the same time stamps.
    if (IsSettled(state)) {
        kept = KeptFolder{state, snap};
    } else {
        kept = KeptFolder{};
    }
    return std::shared_ptr<const FolderSnapshot>(std::move(snap));
}

std::optional<std::string> FolderSnapshot::FindIgnoringCase(std::string_view name) const {
    if (!byLowerCase_) {
        byLowerCase_.emplace();
        byLowerCase_->reserve(names_.size());
        // In name order, so the first of names equal but for case wins.
        for (std::size_t i = 0; i < names_.size(); ++i) byLowerCase_->emplace(Lower(names_[i]), i);
    }
    const auto it = byLowerCase_->find(Lower(name));
    if (it == byLowerCase_->end()) return std::nullopt;
    return names_[it->second];
}

const std::vector<std::string>& FolderSnapshot::shortNames() const {
    if (!shortNames_) shortNames_ = ShortNamesFor(names_);
    return *shortNames_;
}

}  // namespace kestrel
