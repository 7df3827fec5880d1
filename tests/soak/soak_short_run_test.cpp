// A short soak run through the real program: a few transfers on each faulty line, in the short
// forms of the mixes (make soak and CI run the long ones). What must hold
// on every line is checked; the completion figures are printed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>

#include "soak/soak_report.h"

namespace kestrel::soak {

// The mix's name in the test's messages.
void PrintTo(const SoakMix& mix, std::ostream* os) {
    *os << mix.name;
}

namespace {

class SoakShortRun : public ::testing::TestWithParam<SoakMix> {};

TEST_P(SoakShortRun, NoDataCorruptNoOldFileLostEveryFailureReported) {
    SoakOptions options;
    options.transfersPerKind = 1;
    options.seed = 7;
    // Small files keep it short: the faults, not the sizes, are what it tries.
    options.sizes.minRecords = 15;
    options.sizes.maxRecords = 25;
    options.sizes.blockBytes = 1024;
    const SoakMix& mix = GetParam();
    const MixResult r = RunMix(mix, options);
    std::printf("%s%s", FormatTable({mix}, {r}).c_str(), FormatDetails({r}).c_str());

    EXPECT_GT(r.tried, 0) << r.note;
    EXPECT_EQ(r.corrupt, 0);
    EXPECT_EQ(r.oldFilesLost, 0);
    EXPECT_EQ(r.reported, r.failed) << "failures the Organiser did not see";
    EXPECT_TRUE(r.serverAlive) << r.note;
    if (mix.faults == lineproxy::FaultMix{}) {
        EXPECT_EQ(r.completed, r.planned) << "a clean line must carry every transfer";
    }
}

std::string MixTestName(const ::testing::TestParamInfo<SoakMix>& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Mixes, SoakShortRun, ::testing::ValuesIn(ShortMixes()), MixTestName);

}  // namespace
}  // namespace kestrel::soak
