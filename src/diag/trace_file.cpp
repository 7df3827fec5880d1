#include "diag/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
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
    path_ = path;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return ErrnoError(ec.value(), "TraceFile::open", folder.string());
        ::chmod(folder.c_str(), 0700);
    }
    Result<UniqueFd> fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!fd) return std::move(fd).error();
    fd_ = std::move(*fd);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return write(std::string("=== Kestrel trace, ") + stamp + " ===");
}

Status TraceFile::write(std::string_view line) {
    if (!isOpen()) return Error{EBADF, path_ + ": the trace file is not open", "TraceFile::write"};
    std::string text(line);
    text += '\n';
    if (Status s = WriteAll(fd_.get(), text); !s) {
        (void)fd_.reset();
        return ErrnoError(s.error().number, "TraceFile::write", path_);
    }
    return {};
}

void TraceFile::close() {
    fd_.reset();
}

}  // namespace kestrel
