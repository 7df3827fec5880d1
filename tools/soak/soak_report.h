#pragma once
// The table of a soak run and the judgement of its goals.
#include <string>
#include <vector>

#include "soak_mixes.h"
#include "soak_run.h"

namespace kestrel::soak {

// One row per mix (rows[i] is the result of mixes[i]): transfers tried, completed, failed and
// reported to the Organiser, silently corrupted, old files lost, attempts, time, and the goal.
std::string FormatTable(const std::vector<SoakMix>& mixes, const std::vector<MixResult>& rows);
// Per mix, why attempts failed, and what the line did.
std::string FormatDetails(const std::vector<MixResult>& rows);

struct GoalCheck {
    bool met = true;
    std::vector<std::string> misses;  // one line per goal missed
};
// What must hold on every line: no corrupt data, no old file lost, every failure reported to
// the Organiser, the server still running. With completion, also each mix's completion goal.
GoalCheck CheckGoals(const std::vector<SoakMix>& mixes, const std::vector<MixResult>& rows,
                     bool completion);

}  // namespace kestrel::soak
