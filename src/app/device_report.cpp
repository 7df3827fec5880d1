#include "app/device_report.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "serial/device_list.h"
#include "serial/device_state.h"
#include "serial/low_latency.h"
#include "serial/net_address.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndent = "       ";

// A listed path (as under /dev) in the tree that stands for /dev.
std::string RealPath(const std::string& path, const std::string& devRoot) {
    if (devRoot == "/dev" || path.rfind("/dev/", 0) != 0) return path;
    return devRoot + path.substr(4);
}

std::string ComText(int port) {
    std::string text = port > 0 ? "COM" + std::to_string(port) : "-";
    text.resize(std::max<std::size_t>(text.size() + 1, 7), ' ');
    return text;
}

// The built-in UARTs /dev/ttySn, which the device list leaves out (most have no UART behind them:
// those are not shown).
std::vector<std::string> BuiltInPorts(const std::string& devRoot) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 5 || name.size() > 8 || name.compare(0, 4, "ttyS") != 0) continue;
        bool digits = true;
        for (std::size_t i = 4; i < name.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
        if (digits) found.emplace_back(std::atoi(name.c_str() + 4), "/dev/" + name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace

DeviceReportRoots DeviceReportRootsFromEnvironment() {
    DeviceReportRoots roots;
    if (const char* dev = std::getenv("KESTREL_DEV_ROOT"); dev && *dev) roots.devRoot = dev;
    roots.sysfsRoot = SysfsRootFromEnvironment();
    return roots;
}

std::vector<std::string> DeviceReport(const PortMap& map, const DeviceReportRoots& roots) {
    const std::vector<SerialDeviceInfo> devices = ListSerialDevices(map, roots.devRoot);

    // The by-id names of each device, and the numbers that reach a device only by such a name.
    std::map<std::string, std::vector<const SerialDeviceInfo*>> byId;
    std::set<std::string> listed;
    for (const SerialDeviceInfo& d : devices) {
        if (d.path.rfind("/dev/serial/by-id/", 0) == 0 && !d.target.empty()) {
            byId[d.target].push_back(&d);
        } else {
            listed.insert(d.path);
        }
    }

    std::vector<std::string> lines;
    auto add = [&](const std::string& path, int port, bool exists) {
        if (IsNetAddress(path)) {
            lines.push_back(ComText(port) + path + "  network bridge ([Ports])");
            return;
        }
        const std::string real = RealPath(path, roots.devRoot);
        const DeviceState state =
            exists ? ProbeDeviceState(real, roots.consoles) : DeviceState::Missing;
        auto names = byId.find(path);
        if (port == 0 && names != byId.end()) {
            for (const SerialDeviceInfo* n : names->second)
                if (n->comPort > 0) port = n->comPort;
        }
        const auto adapter = state == DeviceState::Console || state == DeviceState::Missing
                                 ? std::nullopt
                                 : UsbAdapterAt(real, roots.sysfsRoot);
        std::string line = ComText(port) + path + "  " + DeviceStateName(state);
        if (adapter) line += "  " + adapter->describe();
        lines.push_back(line);
        if (names != byId.end()) {
            for (const SerialDeviceInfo* n : names->second) lines.push_back(kIndent + n->path);
        }
        if (adapter) {
            if (const std::string advice = LatencyTimerAdvice(*adapter); !advice.empty()) {
                lines.push_back(kIndent + advice);
            }
        }
    };

    for (const std::string& path : BuiltInPorts(roots.devRoot)) {
        if (listed.count(path)) continue;
        const DeviceState state = ProbeDeviceState(RealPath(path, roots.devRoot), roots.consoles);
        if (state == DeviceState::Missing) continue;  // no UART behind the node
        int port = 0;
        for (int p = 1; p <= PortMap::kLastDefaultPort && port == 0; ++p)
            if (map.devicePath(p) == path) port = p;
        add(path, port, true);
    }
    for (const SerialDeviceInfo& d : devices) {
        if (d.path.rfind("/dev/serial/by-id/", 0) == 0 && !d.target.empty() &&
            listed.count(d.target)) {
            continue;  // shown under its device
        }
        add(d.path, d.comPort, d.exists);
    }
    if (lines.empty()) lines.push_back("No serial devices found.");
    return lines;
}

}  // namespace kestrel
