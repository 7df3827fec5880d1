#include "app/programs.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kestrel {

namespace {

bool ConnectsToUnixSocket(const std::string& path, bool abstract) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof addr.sun_path) {
        close(s);
        return false;
    }
    std::memcpy(addr.sun_path + off, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size());
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    close(s);
    return ok;
}

// An X display ":N" on this machine answers on its socket; any other form is trusted.
bool XDisplayReachable(const std::string& display) {
    if (display.empty()) return false;
    if (display[0] != ':') return true;
    std::string number = display.substr(1);
    number = number.substr(0, number.find('.'));
    if (number.empty()) return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    return ConnectsToUnixSocket(path, false) || ConnectsToUnixSocket(path, true);
}

}  // namespace

bool WindowAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return true;
    const char* display = std::getenv("DISPLAY");
    return display && XDisplayReachable(display);
}

std::optional<std::string> SiblingProgram(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const std::filesystem::path dir = self.parent_path();
    // Beside it (the build folder); from bin to libexec/kestrel; from libexec/kestrel to bin.
    for (const std::filesystem::path& candidate :
         {dir / name, dir.parent_path() / "libexec" / "kestrel" / name,
          dir.parent_path().parent_path() / "bin" / name}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

Status ExecProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string name = path;
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    return ErrnoError(errno, "execv", path);
}

}  // namespace kestrel
