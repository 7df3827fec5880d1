#include "diag/trace_file.h"

#include <cerrno>
#include <ctime>

#include "common/file_ops.h"
#include "diag/state_file.h"

namespace kestrel {

std::string TraceFilePath() {
    return StateFilePath("trace.log");
}

Status TraceFile::open(const std::string& path) {
    close();
    path_ = path;
    Result<UniqueFd> fd = OpenForAppending(path);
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
        return ErrnoError(s.error().errnum, "TraceFile::write", path_);
    }
    return {};
}

void TraceFile::close() {
    fd_.reset();
}

}  // namespace kestrel
