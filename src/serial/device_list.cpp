#include "serial/device_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "serial/net_address.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

const std::string kDev = "/dev";

// Device names followed by a number, in the order they are listed: USB adapters, USB modems and
// CDC devices, the serial pins of small boards, Bluetooth serial links (rfcomm bind).
constexpr const char* kNumberedKinds[] = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};
// The names small boards give their serial pins, whichever UART is behind them.
constexpr const char* kBoardAliases[] = {"serial0", "serial1"};

// The path under the real /dev for a path under devRoot, and back.
std::string Logical(const fs::path& real, const fs::path& root) {
    auto rel = real.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return real.lexically_normal().string();
    return (fs::path(kDev) / rel).lexically_normal().string();
}

fs::path Real(const std::string& logical, const fs::path& root) {
    fs::path p = fs::path(logical).lexically_normal();
    auto rel = p.lexically_relative(kDev);
    if (rel.empty() || *rel.begin() == "..") return p;
    return root / rel;
}

// The number after prefix when name is prefix followed by decimal digits only.
std::optional<int> Numbered(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    if (name.size() - prefix.size() > 6) return std::nullopt;
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// Where a symbolic link leads, as a logical path; empty when path is no link.
std::string LinkTarget(const fs::path& real, const fs::path& root) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(real, ec))) return {};
    fs::path to = fs::read_symlink(real, ec);
    if (ec) return {};
    if (to.is_relative()) to = real.parent_path() / to;
    // An absolute target inside a stand-in root names the real /dev: map it back into the root.
    else if (root != fs::path(kDev))
        to = Real(to.string(), root);
    return Logical(to, root);
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const PortMap& map, const std::string& devRoot) {
    const fs::path root = fs::path(devRoot).lexically_normal();

    // Which number reaches which path; where several do, the lowest.
    std::set<int> ports;
    for (int port = 1; port <= PortMap::kLastDefaultPort; ++port) ports.insert(port);
    for (const auto& entry : map.overrides()) ports.insert(entry.first);
    std::map<std::string, int> reach;
    for (int port : ports)
        if (auto path = map.devicePath(port))
            reach.emplace(fs::path(*path).lexically_normal().string(), port);
    auto numberOf = [&](const std::string& path) {
        auto it = reach.find(path);
        return it == reach.end() ? 0 : it->second;
    };

    std::vector<SerialDeviceInfo> out;
    std::error_code ec;

    std::vector<SerialDeviceInfo> byId;
    for (fs::directory_iterator it(root / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        SerialDeviceInfo d;
        d.path = Logical(it->path(), root);
        d.target = LinkTarget(it->path(), root);
        d.comPort = numberOf(d.path);
        if (d.comPort == 0 && !d.target.empty()) d.comPort = numberOf(d.target);
        byId.push_back(std::move(d));
    }
    std::sort(byId.begin(), byId.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    out.insert(out.end(), byId.begin(), byId.end());

    std::vector<std::pair<std::pair<int, int>, SerialDeviceInfo>> ttys;
    ec.clear();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::optional<std::pair<int, int>> order;  // (kind, number)
        for (std::size_t kind = 0; kind < std::size(kNumberedKinds) && !order; ++kind) {
            if (auto n = Numbered(name, kNumberedKinds[kind])) order = {static_cast<int>(kind), *n};
        }
        for (std::size_t i = 0; i < std::size(kBoardAliases) && !order; ++i) {
            if (name == kBoardAliases[i])
                order = {static_cast<int>(std::size(kNumberedKinds)), static_cast<int>(i)};
        }
        if (!order) continue;
        SerialDeviceInfo d;
        d.path = Logical(it->path(), root);
        d.target = LinkTarget(it->path(), root);
        d.comPort = numberOf(d.path);
        if (d.comPort == 0 && !d.target.empty())
            d.comPort = numberOf(d.target);  // serial0 -> ttyS0
        ttys.push_back({*order, std::move(d)});
    }
    std::sort(ttys.begin(), ttys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& t : ttys) out.push_back(std::move(t.second));

    for (const auto& [port, path] : map.overrides()) {
        if (IsNetAddress(path)) {  // no file: shown as written, its presence unknown until used
            out.push_back({path, "", port, true});
            continue;
        }
        std::string logical = fs::path(path).lexically_normal().string();
        bool listed =
            std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.path == logical; });
        if (listed) continue;
        SerialDeviceInfo d;
        d.path = logical;
        fs::path real = Real(logical, root);
        d.target = LinkTarget(real, root);
        d.comPort = port;
        d.exists = fs::exists(fs::symlink_status(real, ec));
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace kestrel
