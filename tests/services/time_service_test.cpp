#include "services/time_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fake_service_host.h"

namespace kestrel {
namespace {

// Sets TZ for one test and restores the old zone afterwards.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// 2026-07-15 10:20:30 UTC and 2026-01-15 10:20:30 UTC.
constexpr std::time_t kSummer = 1784110830;
constexpr std::time_t kWinter = 1768472430;

struct ZoneCase {
    const char* tz;
    std::time_t when;
    const char* time;
    const char* gmt;
    const char* timeinfo;
};

TEST(TimeService, RepliesForZonesAndSeasons) {
    const ZoneCase cases[] = {
        {"UTC0", kSummer, "2026-07-15 10:20:30", "2026-07-15 10:20:30  ",
         "2026-07-15 10:20:30 +0000  "},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, "2026-07-15 12:20:30", "2026-07-15 10:20:30 *",
         "2026-07-15 12:20:30 +0200 *"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, "2026-01-15 11:20:30", "2026-01-15 10:20:30  ",
         "2026-01-15 11:20:30 +0100  "},
        {"EST5EDT,M3.2.0,M11.1.0", kWinter, "2026-01-15 05:20:30", "2026-01-15 10:20:30  ",
         "2026-01-15 05:20:30 -0500  "},
        {"IST-5:30", kWinter, "2026-01-15 15:50:30", "2026-01-15 10:20:30  ",
         "2026-01-15 15:50:30 +0530  "},
        {"<-0930>9:30", kWinter, "2026-01-15 00:50:30", "2026-01-15 10:20:30  ",
         "2026-01-15 00:50:30 -0930  "},
    };
    test::FakeServiceHost host;
    for (const auto& c : cases) {
        ZoneGuard zone(c.tz);
        EXPECT_EQ(TimeService(host, TimeService::Kind::Time).Reply(c.when), c.time) << c.tz;
        EXPECT_EQ(TimeService(host, TimeService::Kind::Gmt).Reply(c.when), c.gmt) << c.tz;
        EXPECT_EQ(TimeService(host, TimeService::Kind::TimeInfo).Reply(c.when), c.timeinfo) << c.tz;
    }
}

TEST(TimeService, SendsOnStartCountsBytesAndEndsOnTheNextEvent) {
    ZoneGuard zone("UTC0");
    struct Row {
        TimeService::Kind kind;
        int length;
    };
    for (Row row : {Row{TimeService::Kind::Time, 19}, Row{TimeService::Kind::Gmt, 21},
                    Row{TimeService::Kind::TimeInfo, 27}}) {
        for (int next : {kEventAcked, kEventData, kEventAbort}) {
            test::FakeServiceHost host;
            TimeService service(host, row.kind, [] { return kSummer; });
            int event = kEventStart;
            service.Handle(event, "TIME");
            EXPECT_EQ(event, kEventStart);
            ASSERT_EQ(host.frames.size(), 1u);
            EXPECT_EQ(host.frames[0].type, kFrameData);
            EXPECT_EQ(host.frames[0].payload.size(), static_cast<std::size_t>(row.length));
            EXPECT_EQ(host.stats[2], row.length);
            event = next;
            service.Handle(event, "again");
            EXPECT_EQ(event, kEventAbort);
            EXPECT_EQ(host.frames.size(), 1u);  // no second reply
            EXPECT_TRUE(host.states.empty());
        }
    }
}

}  // namespace
}  // namespace kestrel
