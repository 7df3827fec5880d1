#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace kestrel {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string StripTrailingSeparators(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Only absolute paths count (the XDG rule: relative ones are ignored).
bool Usable(const std::string& p) {
    return !p.empty() && p.front() == '/';
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (Usable(home)) return StripTrailingSeparators(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        Usable(found->pw_dir)) {
        return StripTrailingSeparators(found->pw_dir);
    }
    return {};
}

std::string ConfigFolder(const std::string& home) {
    std::string xdg = Env("XDG_CONFIG_HOME");
    if (Usable(xdg)) return StripTrailingSeparators(xdg);
    return home.empty() ? std::string() : home + "/.config";
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: a quoted "$HOME/..." or absolute path.
std::string DocumentsFromUserDirs(const std::string& config, const std::string& home) {
    if (config.empty()) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string v = line.substr(start + key.size());
        if (v.size() < 2 || v.front() != '"') continue;
        auto close = v.find('"', 1);
        if (close == std::string::npos) continue;
        v = v.substr(1, close - 1);
        if (v == "$HOME" || v.starts_with("$HOME/")) {
            if (home.empty()) continue;
            v = home + v.substr(5);
        }
        if (Usable(v)) found = StripTrailingSeparators(v);  // the last such line wins, as in sh
    }
    return found;
}

}  // namespace

std::string GetSpecialFolder(int csidl) {
    std::string home = HomeFolder();
    if (csidl == kCsidlAppData) return ConfigFolder(home);
    if (csidl != kCsidlPersonal) return {};
    std::string env = Env("XDG_DOCUMENTS_DIR");
    if (Usable(env)) return StripTrailingSeparators(env);
    std::string fromFile = DocumentsFromUserDirs(ConfigFolder(home), home);
    if (!fromFile.empty()) return fromFile;
    return home.empty() ? std::string() : home + "/Documents";
}

}  // namespace kestrel
