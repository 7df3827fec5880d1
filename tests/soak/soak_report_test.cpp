#include "soak/soak_report.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrel::soak {
namespace {

MixResult Row(int completed, int failed, int reported, int corrupt = 0, int lost = 0) {
    MixResult r;
    r.name = "m";
    r.planned = 20;
    r.tried = completed + failed;
    r.completed = completed;
    r.failed = failed;
    r.reported = reported;
    r.corrupt = corrupt;
    r.oldFilesLost = lost;
    return r;
}

TEST(CheckGoals, HoldsEveryLineToSafetyAndGoalMixesToTheirCompletion) {
    SoakMix goal{"m", {}, 0.95, 5000};
    SoakMix free{"m", {}, 0, 5000};
    MixResult dead = Row(0, 0, 0);
    dead.tried = 0;
    MixResult crashed = Row(20, 0, 0);
    crashed.serverAlive = false;
    struct Case {
        SoakMix mix;
        MixResult row;
        bool completion;
        bool met;
    } cases[] = {
        {goal, Row(19, 1, 1), true, true},    // 95 % exactly
        {goal, Row(18, 2, 2), true, false},   // 90 %
        {goal, Row(18, 2, 2), false, true},   // completion not judged
        {free, Row(0, 20, 20), true, true},   // no completion goal
        {free, Row(19, 1, 0), false, false},  // a failure the Organiser did not see
        {free, Row(20, 0, 0, 1), false, false},
        {free, Row(19, 1, 1, 0, 1), false, false},
        {free, dead, false, false},
        {free, crashed, false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const GoalCheck check = CheckGoals({c.mix}, {c.row}, c.completion);
        EXPECT_EQ(check.met, c.met) << "case " << i;
        EXPECT_EQ(check.misses.empty(), c.met) << "case " << i;
        ++i;
    }
}

TEST(FormatTable, OneRowPerMixWithItsGoal) {
    const std::vector<SoakMix> mixes{{"clean", {}, 0.95, 5000}, {"pull 5-40s", {}, 0, 50000}};
    MixResult clean = Row(20, 0, 0);
    clean.name = "clean";
    MixResult pulled = Row(3, 17, 17);
    pulled.name = "pull 5-40s";
    const std::string table = FormatTable(mixes, {clean, pulled});
    EXPECT_NE(table.find("clean"), std::string::npos);
    EXPECT_NE(table.find("20 100%"), std::string::npos);
    EXPECT_NE(table.find(">= 95% met"), std::string::npos);
    EXPECT_NE(table.find("pull 5-40s"), std::string::npos);
    EXPECT_NE(table.find("3 15%"), std::string::npos);
    EXPECT_EQ(table.find("MISSED"), std::string::npos);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
}

}  // namespace
}  // namespace kestrel::soak
