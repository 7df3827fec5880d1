#include "support/fake_sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>

namespace kestrel::test {

namespace fs = std::filesystem;

void FakeSysfs::plug(dev_t rdev, const std::string& ttyName, const UsbAdapter& a,
                     const std::string& latency) {
    const std::string usb = "devices/pci0000:00/usb1/1-" + std::to_string(next_++);
    const std::string port = usb + "/" + usb.substr(usb.rfind('/') + 1) + ":1.0/" + ttyName;
    const std::string node = port + "/tty/" + ttyName;
    fs::create_directories(root() + "/" + node);
    WriteFile(root() + "/" + usb + "/idVendor", a.vendorId + "\n");
    WriteFile(root() + "/" + usb + "/idProduct", a.productId + "\n");
    if (!a.serial.empty()) WriteFile(root() + "/" + usb + "/serial", a.serial + "\n");
    if (!a.manufacturer.empty())
        WriteFile(root() + "/" + usb + "/manufacturer", a.manufacturer + "\n");
    if (!a.product.empty()) WriteFile(root() + "/" + usb + "/product", a.product + "\n");
    if (!latency.empty()) WriteFile(root() + "/" + port + "/latency_timer", latency + "\n");
    // The class link, as the latency helpers of udev rules use it.
    fs::create_directories(root() + "/class/tty");
    const fs::path classLink = root() + "/class/tty/" + ttyName;
    std::error_code ec;
    fs::remove(classLink, ec);
    fs::create_directory_symlink("../../" + node, classLink);
    fs::create_directories(root() + "/dev/char");
    const fs::path link =
        root() + "/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    fs::remove(link, ec);
    fs::create_directory_symlink("../../" + node, link);
}

void FakeSysfs::plug(const std::string& devicePath, const std::string& ttyName, const UsbAdapter& a,
                     const std::string& latency) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) throw std::runtime_error("no device " + devicePath);
    plug(st.st_rdev, ttyName, a, latency);
}

std::string FakeSysfs::latencyPath(const std::string& ttyName) const {
    // class/tty/NAME is the tty node; its usb-serial port is two levels up.
    const fs::path node = fs::canonical(root() + "/class/tty/" + ttyName);
    return (node.parent_path().parent_path() / "latency_timer").string();
}

std::string FakeSysfs::latency(const std::string& ttyName) const {
    std::string text = ReadFile(latencyPath(ttyName));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void FakeSysfs::lockLatency(const std::string& ttyName) const {
    fs::permissions(latencyPath(ttyName), fs::perms::owner_read | fs::perms::group_read);
}

}  // namespace kestrel::test
