#include "fault_mix.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace kestrel::lineproxy {
namespace {

Error Invalid(const std::string& what) {
    return Error{EINVAL, what, "ParseFaultMix"};
}

bool ParseProbability(std::string_view text, double& out) {
    const std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && out >= 0 && out <= 1;
}

bool ParseMs(std::string_view text, int& out) {
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return !text.empty() && ec == std::errc() && ptr == last && out >= 0;
}

// "P:MIN-MAX"
bool ParseTimed(std::string_view text, double& p, int& lo, int& hi) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view range = text.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    return ParseProbability(text.substr(0, colon), p) && ParseMs(range.substr(0, dash), lo) &&
           ParseMs(range.substr(dash + 1), hi) && lo <= hi;
}

// The shortest text that reads back to the same value.
std::string Number(double p) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

Result<FaultMix> ParseFaultMix(std::string_view text) {
    FaultMix mix;
    if (text.empty() || text == "clean") return mix;
    for (bool more = true; more;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        more = comma != std::string_view::npos;
        if (more) text = text.substr(comma + 1);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            return Invalid("no value in \"" + std::string(item) + "\"");
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        bool ok = false;
        if (key == "flip") {
            ok = ParseProbability(value, mix.flipPerByte);
        } else if (key == "drop") {
            ok = ParseProbability(value, mix.dropPerByte);
        } else if (key == "dup") {
            ok = ParseProbability(value, mix.duplicatePerFrame);
        } else if (key == "delay") {
            ok = ParseTimed(value, mix.delayPerFrame, mix.delayMinMs, mix.delayMaxMs);
        } else if (key == "pull") {
            ok = ParseTimed(value, mix.pullPerFrame, mix.pullMinMs, mix.pullMaxMs);
        } else {
            return Invalid("unknown fault \"" + std::string(key) + "\"");
        }
        if (!ok) return Invalid("bad value in \"" + std::string(item) + "\"");
    }
    return mix;
}

std::string FormatFaultMix(const FaultMix& mix) {
    std::string out;
    auto add = [&out](const std::string& item) {
        if (!out.empty()) out += ',';
        out += item;
    };
    if (mix.flipPerByte > 0) add("flip=" + Number(mix.flipPerByte));
    if (mix.dropPerByte > 0) add("drop=" + Number(mix.dropPerByte));
    if (mix.duplicatePerFrame > 0) add("dup=" + Number(mix.duplicatePerFrame));
    if (mix.delayPerFrame > 0) {
        add("delay=" + Number(mix.delayPerFrame) + ":" + std::to_string(mix.delayMinMs) + "-" +
            std::to_string(mix.delayMaxMs));
    }
    if (mix.pullPerFrame > 0) {
        add("pull=" + Number(mix.pullPerFrame) + ":" + std::to_string(mix.pullMinMs) + "-" +
            std::to_string(mix.pullMaxMs));
    }
    return out.empty() ? "clean" : out;
}

}  // namespace kestrel::lineproxy
