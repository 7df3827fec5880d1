#include "platform/journal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"

namespace kestrel {

bool IsJournalStream(int fd, const char* journalStream) {
    if (!journalStream || fd < 0) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long device = std::strtoull(journalStream, &end, 10);
    if (errno || end == journalStream || *end != ':') return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (errno || end == inodeText || *end) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

LogStream::LogStream(std::FILE* file)
    : file_(file), journal_(IsJournalStream(fileno(file), std::getenv("JOURNAL_STREAM"))) {}

void LogStream::line(LogLevel level, const std::string& text) const {
    const std::string mark =
        journal_ ? "<" + std::to_string(static_cast<int>(level)) + ">" : std::string();
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += mark + text.substr(start, end == std::string::npos ? end : end - start) + "\n";
        if (end == std::string::npos || end + 1 == text.size()) break;
        start = end + 1;
    }
    std::fputs(out.c_str(), file_);
    std::fflush(file_);
}

Status NotifyServiceManager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path)
        return ErrnoError(EINVAL, "NOTIFY_SOCKET", name);
    std::memcpy(addr.sun_path, name, length);
    if (name[0] == '@') addr.sun_path[0] = '\0';  // an abstract name
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return ErrnoError(errno, "socket", "NOTIFY_SOCKET");
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (::sendto(s.get(), state.data(), state.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), size) < 0)
        return ErrnoError(errno, "sendto", name);
    return {};
}

}  // namespace kestrel
