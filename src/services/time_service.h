#pragma once
// TIME, GMT and TIMEINFO: single-question services that answer with the PC's clock.
#include <ctime>
#include <functional>
#include <string>

#include "services/service_host.h"

namespace kestrel {

// The clock the time services read; tests give a fixed instant (the zone comes from TZ).
using WallClock = std::function<std::time_t()>;

// Fills offsetText with the sign and four digits of local time minus universal time at `when`
// and returns whether daylight saving time is in force then.
bool GetZoneInfo(std::string& offsetText, std::time_t when);
// "YYYY-MM-DD HH:MM:SS"
std::string FormatDateTime(const std::tm& t);

class TimeService final : public Service {
  public:
    enum class Kind { Time, Gmt, TimeInfo };
    TimeService(ServiceHost& host, Kind kind, WallClock clock = {});
    void Handle(int& event, const Bytes& data) override;
    // The reply for the given instant (exposed for tests).
    std::string Reply(std::time_t when) const;

  private:
    ServiceHost& host_;
    Kind kind_;
    WallClock clock_;
};

}  // namespace kestrel
