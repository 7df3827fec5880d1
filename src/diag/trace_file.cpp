#include "diag/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace kestrel {

namespace {

std::string EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    // Relative paths are not valid in the XDG variables.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string TraceFilePath() {
    std::string state = EnvFolder("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = EnvFolder("HOME");
        if (home.empty()) return {};
        state = home + "/.local/state";
    }
    return state + "/kestrel/trace.log";
}

Status TraceFile::open(const std::string& path) {
    close();
    error_ = {};
    path_ = path;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return error_ = ErrnoError(ec.value(), "TraceFile::open", folder.string());
        ::chmod(folder.c_str(), 0700);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return error_ = ErrnoError(errno, "TraceFile::open", path);
    fd_.reset(fd);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    write(std::string("=== Kestrel trace, ") + stamp + " ===");
    if (!isOpen()) return error_;
    return {};
}

void TraceFile::write(std::string_view line) {
    if (!isOpen()) return;
    std::string text(line);
    text += '\n';
    if (!WriteAll(fd_.get(), text)) {
        error_ = ErrnoError(errno ? errno : EIO, "TraceFile::write", path_);
        fd_.reset();
    }
}

void TraceFile::close() {
    fd_.reset();
}

}  // namespace kestrel
