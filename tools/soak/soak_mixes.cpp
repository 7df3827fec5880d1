#include "soak_mixes.h"

namespace kestrel::soak {

std::vector<SoakMix> StandardMixes() {
    using lineproxy::FaultMix;
    constexpr double kGoal = 0.95;
    FaultMix flip4, flip3, drop4, drop3, dup, delay, pull, mixed;
    flip4.flipPerByte = 1e-4;
    flip3.flipPerByte = 1e-3;
    drop4.dropPerByte = 1e-4;
    drop3.dropPerByte = 1e-3;
    dup.duplicatePerFrame = 0.10;
    delay.delayPerFrame = 0.05;
    delay.delayMinMs = 200;
    delay.delayMaxMs = 700;
    pull.pullPerFrame = 1.0 / 1500;
    pull.pullMinMs = 5000;
    pull.pullMaxMs = 40000;
    // The four line faults at once, as a poor cable on a busy USB hub gives them.
    mixed.flipPerByte = 1e-3;
    mixed.dropPerByte = 1e-3;
    mixed.duplicatePerFrame = 0.05;
    mixed.delayPerFrame = 0.10;
    mixed.delayMinMs = 200;
    mixed.delayMaxMs = 700;
    return {
        {"clean", FaultMix{}, kGoal, 5000},     {"flip 1e-4", flip4, kGoal, 5000},
        {"flip 1e-3", flip3, kGoal, 5000},      {"drop 1e-4", drop4, kGoal, 5000},
        {"drop 1e-3", drop3, kGoal, 5000},      {"dup 10%", dup, kGoal, 5000},
        {"delay 0.2-0.7s", delay, kGoal, 5000}, {"mixed", mixed, 0.90, 5000},
        {"pull 5-40s", pull, 0, 50000},
    };
}

std::vector<SoakMix> ShortMixes() {
    std::vector<SoakMix> mixes = StandardMixes();
    for (SoakMix& m : mixes) {
        if (m.faults.pullPerFrame > 0) {
            // A pull that a short run meets, short enough for make test: the same plug and
            // unplug, the same recovery.
            m.faults.pullPerFrame = 1.0 / 150;
            m.faults.pullMinMs = 1000;
            m.faults.pullMaxMs = 3000;
            m.name = "pull 1-3s";
        }
        if (m.name == "mixed") {
            // All four at once still, at half the rates: each fault costs a resend's wait.
            m.faults.flipPerByte /= 2;
            m.faults.dropPerByte /= 2;
            m.faults.duplicatePerFrame /= 2;
            m.faults.delayPerFrame /= 2;
        }
    }
    return mixes;
}

}  // namespace kestrel::soak
