#pragma once
// The one place that turns a port number ("COMn") into a device path. COM1-COM32 are the
// on-board UARTs /dev/ttyS0-31, COM33-COM48 the USB serial adapters /dev/ttyUSB0-15, COM49-COM64
// the USB modems and CDC devices /dev/ttyACM0-15. An override COMn=PATH replaces the default of
// its number and may give a device to a number above 64; PATH may also be a network bridge
// ("tcp://HOST:PORT", "rfc2217://HOST:PORT", see net_address.h), which the port opens instead of
// a device. A number without a device has no path.
#include <map>
#include <optional>
#include <string>

namespace kestrel {

class PortMap {
  public:
    static constexpr int kFirstUsbPort = 33;
    static constexpr int kFirstAcmPort = 49;
    static constexpr int kLastDefaultPort = 64;
    static constexpr int kMaxPort = 32767;  // port numbers are 16-bit

    // The device path of a port number; nullopt when no device belongs to it.
    [[nodiscard]] std::optional<std::string> devicePath(int port) const;
    // The default path of a port number, ignoring overrides.
    [[nodiscard]] static std::optional<std::string> defaultPath(int port);

    // Makes port reach path. Refused (false, nothing stored) for a number outside 1..kMaxPort or an
    // empty path.
    [[nodiscard]] bool setOverride(int port, std::string path);
    void clearOverrides() { overrides_.clear(); }
    const std::map<int, std::string>& overrides() const { return overrides_; }

  private:
    std::map<int, std::string> overrides_;
};

}  // namespace kestrel
