#include "serial/net_address.h"

#include <cctype>

namespace kestrel {

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

bool ValidPort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 65535;
}

}  // namespace

bool IsNetAddress(std::string_view text) {
    return StartsWithNoCase(text, kTcp) || StartsWithNoCase(text, kRfc2217);
}

std::optional<NetAddress> ParseNetAddress(std::string_view text) {
    NetAddress out;
    if (StartsWithNoCase(text, kTcp)) {
        text.remove_prefix(kTcp.size());
    } else if (StartsWithNoCase(text, kRfc2217)) {
        out.kind = NetAddress::Kind::Rfc2217;
        text.remove_prefix(kRfc2217.size());
    } else {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets are for IPv6
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        rest = text.substr(colon);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
    }
    if (host.empty() || rest.empty() || rest.front() != ':') return std::nullopt;
    for (char c : host) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@')
            return std::nullopt;
    }
    rest.remove_prefix(1);
    if (!ValidPort(rest)) return std::nullopt;
    out.host = std::string(host);
    out.service = std::string(rest);
    return out;
}

std::string HostAndPort(const NetAddress& address) {
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]:" + address.service;
    return address.host + ":" + address.service;
}

}  // namespace kestrel
