#pragma once
// The fault mixes of a soak run, each with what it is held to.
#include <string>
#include <vector>

#include "lineproxy/fault_mix.h"

namespace kestrel::soak {

struct SoakMix {
    std::string name;  // as printed in the table
    lineproxy::FaultMix faults;
    // At least this share of the planned transfers must complete (0: no completion goal; a
    // pulled cable is allowed to defeat a transfer).
    double completionGoal = 0;
    // How long the Organiser keeps asking for the link before it gives up an attempt: a user
    // waits for a pulled cable to be plugged in again.
    int linkPatienceMs = 5000;
};

// clean line; bit flips 1e-4 and 1e-3 per byte; dropped bytes 1e-4 and 1e-3; 10 % duplicated
// frames; 5 % of frames delayed 0.2-0.7 s; all four at once (flips and drops 1e-3, 5 %
// duplicated, 10 % delayed 0.2-0.7 s); the cable pulled for 5-40 s (about once in 1500 frames).
std::vector<SoakMix> StandardMixes();
// The same mixes for a run of seconds (make test): the cable pulled for 1-3 s, often enough that
// a short run meets it, and the four faults at once at half their rates. The long pulls and the
// full mix stay with make soak (and CI).
std::vector<SoakMix> ShortMixes();

}  // namespace kestrel::soak
