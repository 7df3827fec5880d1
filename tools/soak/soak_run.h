#pragma once
// One fault mix of a soak run: the real program (build/kestrel, headless) on one end of a faulty
// line, the simulated Organiser on the other, and a series of FTRAN transfers both ways, each
// judged by what the Organiser saw and what the download folder holds.
#include <cstdint>
#include <map>
#include <string>

#include "lineproxy/faulty_line.h"
#include "soak_mixes.h"
#include "transfer.h"

namespace kestrel::soak {

struct SoakOptions {
    int transfersPerKind = 3;  // of each of the four kinds
    uint64_t seed = 1;         // the files and every fault follow from it
    TransferSizes sizes;
    int attempts = 3;      // per transfer, the first included
    bool verbose = false;  // one line per attempt on standard error
    // When set: the server runs with its protocol trace, kept there as <mix>.trace, with the
    // Organiser's view of the frames as <mix>.organiser.
    std::string keepDir;
};

struct MixResult {
    std::string name;
    int planned = 0;
    int tried = 0;
    int completed = 0;  // the Organiser saw it complete and every byte arrived as sent
    int failed = 0;     // tried and not completed
    int reported = 0;   // failed, and the Organiser knew it (a DISCON reason or a lost link)
    int corrupt = 0;    // data that arrived different from what was sent
    int oldFilesLost = 0;
    int attempts = 0;
    // By direction: the Organiser's writes to the PC and its reads from it.
    int triedToPc = 0, completedToPc = 0;
    int triedToOrganiser = 0, completedToOrganiser = 0;
    double seconds = 0;
    lineproxy::LineStats line;
    std::map<std::string, int> causes;  // why attempts failed, with how often
    bool serverAlive = true;
    std::string note;  // why transfers were left untried, or why the mix could not run

    double completedShare() const { return planned > 0 ? double(completed) / planned : 0; }
};

// Errors are reported in the result: note set, nothing tried.
MixResult RunMix(const SoakMix& mix, const SoakOptions& options);

}  // namespace kestrel::soak
