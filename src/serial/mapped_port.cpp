#include "serial/mapped_port.h"

#include "serial/net_address.h"

namespace kestrel {

MappedPort::MappedPort(const PortMap& map, std::function<int64_t()> nowMs, NetResolver resolve)
    : ForwardingPort(serial_),
      map_(map),
      serial_(map, nowMs),
      network_(map, nowMs, std::move(resolve)) {}

bool MappedPort::isNetwork() const {
    const auto path = map_.devicePath(serial_.CommPort());
    return path && IsNetAddress(*path);
}

Port& MappedPort::choose() {
    if (!target().PortOpen()) {
        retarget(isNetwork() ? static_cast<Port&>(network_) : static_cast<Port&>(serial_));
    }
    return target();
}

Status MappedPort::OpenPort() {
    return choose().OpenPort();
}

Status MappedPort::setPortOpen(bool open) {
    if (open) return choose().setPortOpen(true);
    return target().setPortOpen(false);
}

void MappedPort::setCommPort(int16_t port) {
    serial_.setCommPort(port);
    network_.setCommPort(port);
}

Status MappedPort::setSettings(const std::string& settings) {
    Status status = target().setSettings(settings);  // refused while the port is open
    if (status.ok()) (void)other().setSettings(settings);
    return status;
}

Status MappedPort::setDTREnable(bool on) {
    Status status = target().setDTREnable(on);
    if (status.ok()) (void)other().setDTREnable(on);
    return status;
}

}  // namespace kestrel
