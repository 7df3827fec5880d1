#pragma once
// A stand-in for /sys in a temporary folder, with USB serial adapters as the kernel shows them:
// /dev/char/MAJOR:MINOR leads to the adapter's tty node, under its usb-serial port (which may
// hold a latency_timer), its interface and the USB device with idVendor, idProduct, serial,
// manufacturer and product. Any character device (a pseudo-terminal) can be made an adapter.
#include <sys/types.h>

#include <string>

#include "serial/usb_adapter.h"
#include "support/temp_dir.h"

namespace kestrel::test {

class FakeSysfs {
  public:
    const std::string& root() const { return dir_.path(); }
    // Makes the device rdev the tty ttyName of adapter a (its latencyTimerPath is ignored);
    // latency: the latency_timer's content, none when empty. A second plug of the same rdev
    // replaces the first (another adapter at the same place).
    void plug(dev_t rdev, const std::string& ttyName, const UsbAdapter& a,
              const std::string& latency = "");
    // The device of path (a pseudo-terminal) as adapter a.
    void plug(const std::string& devicePath, const std::string& ttyName, const UsbAdapter& a,
              const std::string& latency = "");
    // The content of ttyName's latency_timer, without its line end.
    std::string latency(const std::string& ttyName) const;
    // Makes ttyName's latency_timer unwritable by anyone.
    void lockLatency(const std::string& ttyName) const;
    std::string latencyPath(const std::string& ttyName) const;

  private:
    TempDir dir_;
    int next_ = 1;
};

}  // namespace kestrel::test
