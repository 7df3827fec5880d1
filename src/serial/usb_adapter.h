#pragma once
// What sysfs tells of the USB serial adapter behind a character device: its vendor and product
// numbers, serial number, maker and model, and the adapter's latency timer where its driver has
// one (FTDI's). The device is found by its device number (/sys/dev/char/MAJOR:MINOR), so that a
// symbolic link such as a by-id name leads to the same adapter, and a test can point a
// pseudo-terminal at a fake tree. The sysfs root is a parameter for those tests.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kestrel {

inline constexpr const char* kSysfsRoot = "/sys";

// Where the program reads sysfs: KESTREL_SYSFS_ROOT when set (a test's fake tree), else /sys.
[[nodiscard]] std::string SysfsRootFromEnvironment();

struct UsbAdapter {
    std::string vendorId;      // idVendor, four hexadecimal digits ("0403")
    std::string productId;     // idProduct ("6001")
    std::string serial;        // the serial number; empty when the adapter has none
    std::string manufacturer;  // as the adapter names its maker ("FTDI"); may be empty
    std::string product;       // and its model ("FT232R USB UART"); may be empty
    // The latency_timer file of the adapter's serial port (milliseconds); empty when none.
    std::string latencyTimerPath;

    // The same adapter: vendor, product and serial number alike. Two adapters of one model
    // without serial numbers cannot be told apart, and count as the same.
    [[nodiscard]] bool sameDevice(const UsbAdapter& other) const {
        return vendorId == other.vendorId && productId == other.productId && serial == other.serial;
    }
    // "FTDI FT232R USB UART (0403:6001, serial A1B2C3)".
    [[nodiscard]] std::string describe() const;
};

// The adapter behind the character device rdev; nothing when sysfs shows no USB device above
// it (a built-in UART, a pseudo-terminal) or cannot be read.
[[nodiscard]] std::optional<UsbAdapter> UsbAdapterOfDevice(
    dev_t rdev, const std::string& sysfsRoot = kSysfsRoot);
// The same for the device a path opens (symbolic links followed); nothing when it is missing.
[[nodiscard]] std::optional<UsbAdapter> UsbAdapterAt(const std::string& devicePath,
                                                     const std::string& sysfsRoot = kSysfsRoot);

}  // namespace kestrel
