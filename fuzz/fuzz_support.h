#pragma once
// Helpers shared by the fuzz targets: a check that names the rule it guards, and scratch folders
// made once per process under $TMPDIR (or /tmp) and removed when the process exits normally.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::fuzz {

// Stops the run with the broken rule on standard error; libFuzzer keeps the input.
inline void Check(bool ok, const char* rule) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    std::abort();
}

// A new empty folder; the whole tree goes at exit. Fails the run when none can be made.
inline std::string MakeScratchFolder(const char* tag) {
    static std::vector<std::string> made;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "a scratch folder can be made");
    if (made.empty()) {
        std::atexit([] {
            std::error_code ec;
            for (const std::string& folder : made) std::filesystem::remove_all(folder, ec);
        });
    }
    made.push_back(tmpl);
    return tmpl;
}

// Creates or replaces a regular file.
inline void WriteFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "a scratch file can be written");
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        Check(n > 0, "a scratch file can be written");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The whole file, or nothing when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Calls visit(name, isFolder) for each entry of a folder but "." and "..", in the folder's order,
// until it returns true; returns whether it did.
template <typename Visit>
bool AnyEntry(const std::string& folder, Visit visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != ".." && visit(n, e->d_type == DT_DIR)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The entries of a folder without "." and "..", sorted.
inline std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    (void)AnyEntry(folder, [&](std::string_view n, bool) {
        names.emplace_back(n);
        return false;
    });
    std::sort(names.begin(), names.end());
    return names;
}

// FUZZ_TRACE=1 in the environment: the targets print what they do, for reading a reproducer.
inline bool Tracing() {
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    return on;
}

// Printable bytes as they are, the others as \xHH.
inline std::string Hex(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

// Removes everything inside folder, keeping the folder itself.
inline void EmptyFolder(const std::string& folder) {
    std::error_code ec;
    for (const std::string& name : ListNames(folder)) {
        std::filesystem::remove_all(folder + "/" + name, ec);
    }
}

}  // namespace kestrel::fuzz
