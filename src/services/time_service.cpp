#include "services/time_service.h"

#include <cstdio>
#include <cstdlib>

namespace kestrel {

std::string FormatDateTime(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", (t.tm_year + 1900) % 10000,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

bool GetZoneInfo(std::string& offsetText, std::time_t when) {
    std::tm local{};
    bool daylight = false;
    long offsetMinutes = 0;
    // A failed conversion counts as standard time at offset zero.
    if (localtime_r(&when, &local)) {
        daylight = local.tm_isdst > 0;
        offsetMinutes = local.tm_gmtoff / 60;
    }
    const long magnitude = std::labs(offsetMinutes);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offsetMinutes >= 0 ? '+' : '-',
                  (magnitude / 60) % 100, magnitude % 60);
    offsetText = buf;
    return daylight;
}

TimeService::TimeService(ServiceHost& host, Kind kind, WallClock clock)
    : host_(host),
      kind_(kind),
      clock_(clock ? std::move(clock) : WallClock([] { return std::time(nullptr); })) {}

std::string TimeService::Reply(std::time_t when) const {
    std::tm t{};
    std::string offset;
    switch (kind_) {
        case Kind::Time:
            localtime_r(&when, &t);
            return FormatDateTime(t);
        case Kind::Gmt: {
            gmtime_r(&when, &t);
            const bool dst = GetZoneInfo(offset, when);
            return FormatDateTime(t) + (dst ? " *" : "  ");
        }
        case Kind::TimeInfo: {
            localtime_r(&when, &t);
            const bool dst = GetZoneInfo(offset, when);
            return FormatDateTime(t) + " " + offset + (dst ? " *" : "  ");
        }
    }
    return {};
}

void TimeService::Handle(int& event, const Bytes&) {
    if (event != kEventStart) {
        event = kEventAbort;  // the acknowledgement (or anything else) ends the request
        return;
    }
    const std::string reply = Reply(clock_());
    host_.SendFrame(kFrameData, reply);
    host_.bytesMoved(Direction::Sent, static_cast<int64_t>(reply.size()));
}

}  // namespace kestrel
