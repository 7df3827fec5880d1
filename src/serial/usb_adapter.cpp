#include "serial/usb_adapter.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrel {

namespace fs = std::filesystem;

namespace {

// From the tty's node up to the USB device: tty/ttyUSB0, the usb-serial port, the interface,
// the device. A few more levels for hubs' odd drivers; never up to the root.
constexpr int kMaxLevels = 6;
constexpr std::size_t kMaxAttribute = 256;

// The first line of a sysfs attribute, without its line end; empty when unreadable.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    if (line.size() > kMaxAttribute) line.resize(kMaxAttribute);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

std::string SysfsRootFromEnvironment() {
    const char* root = std::getenv("KESTREL_SYSFS_ROOT");
    return root && *root ? root : kSysfsRoot;
}

std::string UsbAdapter::describe() const {
    std::string text = manufacturer;
    if (!product.empty()) text += (text.empty() ? "" : " ") + product;
    std::string ids = vendorId + ":" + productId;
    if (!serial.empty()) ids += ", serial " + serial;
    return text.empty() ? "USB adapter " + ids : text + " (" + ids + ")";
}

std::optional<UsbAdapter> UsbAdapterOfDevice(dev_t rdev, const std::string& sysfsRoot) {
    std::error_code ec;
    const fs::path link = fs::path(sysfsRoot) / "dev" / "char" /
                          (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    fs::path dir = fs::canonical(link, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return std::nullopt;
    UsbAdapter a;
    for (int level = 0; level < kMaxLevels && dir != root && dir.has_relative_path(); ++level) {
        if (a.latencyTimerPath.empty() && fs::exists(dir / "latency_timer", ec)) {
            a.latencyTimerPath = (dir / "latency_timer").string();
        }
        if (fs::exists(dir / "idVendor", ec)) {
            a.vendorId = Attribute(dir / "idVendor");
            a.productId = Attribute(dir / "idProduct");
            a.serial = Attribute(dir / "serial");
            a.manufacturer = Attribute(dir / "manufacturer");
            a.product = Attribute(dir / "product");
            if (a.vendorId.empty()) return std::nullopt;
            return a;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::optional<UsbAdapter> UsbAdapterAt(const std::string& devicePath,
                                       const std::string& sysfsRoot) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    return UsbAdapterOfDevice(st.st_rdev, sysfsRoot);
}

}  // namespace kestrel
