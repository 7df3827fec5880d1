#include "lineproxy/fault_mix.h"

#include <gtest/gtest.h>

namespace kestrel::lineproxy {
namespace {

TEST(FaultMix, ReadsEachFaultAndWritesItBack) {
    auto mix =
        ParseFaultMix("flip=0.001,drop=1e-4,dup=0.1,delay=0.05:200-700,pull=0.0025:5000-40000");
    ASSERT_TRUE(mix.ok()) << mix.error().description;
    EXPECT_EQ(mix->flipPerByte, 1e-3);
    EXPECT_EQ(mix->dropPerByte, 1e-4);
    EXPECT_EQ(mix->duplicatePerFrame, 0.1);
    EXPECT_EQ(mix->delayPerFrame, 0.05);
    EXPECT_EQ(mix->delayMinMs, 200);
    EXPECT_EQ(mix->delayMaxMs, 700);
    EXPECT_EQ(mix->pullPerFrame, 0.0025);
    EXPECT_EQ(mix->pullMinMs, 5000);
    EXPECT_EQ(mix->pullMaxMs, 40000);

    FaultMix odd;
    odd.pullPerFrame = 1.0 / 1500;  // no short decimal form
    odd.pullMinMs = 1;
    odd.pullMaxMs = 2;
    for (const FaultMix& m : {*mix, odd, FaultMix{}}) {
        auto back = ParseFaultMix(FormatFaultMix(m));
        ASSERT_TRUE(back.ok()) << FormatFaultMix(m);
        EXPECT_EQ(*back, m) << FormatFaultMix(m);
    }
    EXPECT_EQ(FormatFaultMix(FaultMix{}), "clean");
}

TEST(FaultMix, RefusesWhatItCannotMean) {
    for (const char* text :
         {"flip", "flip=", "flip=2", "flip=-0.1", "flip=0.1x", "bend=0.1", "delay=0.1",
          "delay=0.1:700-200", "delay=0.1:-5-10", "pull=0.1:5", "dup=0.1,"}) {
        auto mix = ParseFaultMix(text);
        EXPECT_FALSE(mix.ok()) << text;
        if (!mix.ok()) {
            EXPECT_FALSE(mix.error().description.empty()) << text;
        }
    }
}

}  // namespace
}  // namespace kestrel::lineproxy
