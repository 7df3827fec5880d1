#pragma once
// The network forms a port can stand for, beside a device path: "tcp://HOST:PORT" (a raw byte
// stream, as serial bridges and ser2net's raw mode give) and "rfc2217://HOST:PORT" (Telnet with
// the COM-PORT-OPTION, which also carries the line settings and DTR). HOST is a name, an IPv4
// address or an IPv6 address in brackets ("[::1]"); PORT is a TCP port 1..65535. The scheme is
// matched without regard to letter case.
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

struct NetAddress {
    enum class Kind { RawTcp, Rfc2217 };
    Kind kind = Kind::RawTcp;
    std::string host;     // without brackets
    std::string service;  // the port number as text
    bool operator==(const NetAddress&) const = default;
};

// True when text starts with one of the network schemes, well-formed or not: such a text never
// names a device.
[[nodiscard]] bool IsNetAddress(std::string_view text);

// The parts of a well-formed network address; nullopt for anything else (no scheme, no host, a
// port missing, zero, above 65535 or not decimal, a path or other text after the port).
[[nodiscard]] std::optional<NetAddress> ParseNetAddress(std::string_view text);

// "host:port" for messages, with brackets around an IPv6 host.
[[nodiscard]] std::string HostAndPort(const NetAddress& address);

}  // namespace kestrel
