#pragma once
// The program's one port: a serial device (myComm) or a network bridge (NetPort), whichever the
// port map gives for the current number at the moment it opens. The number can change between
// opens (the setup dialog's probes, --port), so the choice is made anew at each open and kept
// until the port opens again. Settings and DTR assigned while the port is closed reach both,
// so that whichever opens next has them; everything else goes to the one chosen at the last
// open (the forwarding target), whose errors are the current ones.
#include <cstdint>
#include <functional>

#include "serial/forwarding_port.h"
#include "serial/my_comm.h"
#include "serial/net_port.h"
#include "serial/port_map.h"

namespace kestrel {

class MappedPort final : public ForwardingPort {
  public:
    // map: must outlive the port. nowMs: a monotonic clock in milliseconds (the steady clock when
    // empty). resolve: the network port's name resolver.
    explicit MappedPort(const PortMap& map, std::function<int64_t()> nowMs = {},
                        NetResolver resolve = ResolveWithGetaddrinfo);

    Status OpenPort() override;
    void setCommPort(int16_t port) override;
    int16_t CommPort() const override { return serial_.CommPort(); }
    std::string DevicePath() const override { return serial_.DevicePath(); }
    bool DevicePresent() override { return choose().DevicePresent(); }
    Status setSettings(const std::string& settings) override;
    std::string Settings() const override { return serial_.Settings(); }
    Status setPortOpen(bool open) override;
    Status setDTREnable(bool on) override;

    // True when the current number stands for a network bridge.
    bool isNetwork() const;
    myComm& serial() { return serial_; }
    NetPort& network() { return network_; }

  private:
    // The port for the current number (the active one while it is open).
    Port& choose();
    Port& other() { return &target() == &serial_ ? static_cast<Port&>(network_) : serial_; }

    const PortMap& map_;
    myComm serial_;
    NetPort network_;
};

}  // namespace kestrel
