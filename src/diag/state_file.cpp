#include "diag/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/file_ops.h"

namespace kestrel {

namespace {

std::string EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    // Relative paths are not valid in the XDG variables.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

}  // namespace

std::string StateFilePath(std::string_view name) {
    std::string state = EnvFolder("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = EnvFolder("HOME");
        if (home.empty()) return {};
        state = home + "/.local/state";
    }
    return state + "/kestrel/" + std::string(name);
}

Result<UniqueFd> OpenForAppending(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return ErrnoError(ec.value(), "OpenForAppending", folder.string());
        ::chmod(folder.c_str(), 0700);
    }
    return OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
}

}  // namespace kestrel
