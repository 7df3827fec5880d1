// lineproxy: a faulty serial cable between two programs, for trying the link by hand.
//   lineproxy [--seed N] [FAULTS]
// prints the two device paths (the Organiser's end first), copies bytes between them with the
// faults (see fault_mix.h for the text form, e.g. "flip=1e-3,dup=0.1") until SIGINT or SIGTERM,
// then prints what it did.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lineproxy/line_proxy.h"

using namespace kestrel::lineproxy;

int main(int argc, char** argv) {
    uint64_t seed = 1;
    std::string faults = "clean";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: lineproxy [--seed N] [FAULTS]\n"
                "FAULTS: flip=P,drop=P,dup=P,delay=P:MIN-MAX,pull=P:MIN-MAX (ms)\n");
            return 0;
        } else {
            faults = arg;
        }
    }
    auto mix = ParseFaultMix(faults);
    if (!mix) {
        std::fprintf(stderr, "lineproxy: %s\n", mix.error().description.c_str());
        return 2;
    }
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGINT);
    sigaddset(&wanted, SIGTERM);
    // Blocked before the copying thread starts, so that only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);

    auto proxy = LineProxy::Open(*mix, seed);
    if (!proxy) {
        std::fprintf(stderr, "lineproxy: %s: %s\n", proxy.error().source.c_str(),
                     proxy.error().description.c_str());
        return 2;
    }
    std::printf("organiser end: %s\nkestrel end:   %s\nfaults: %s, seed %llu\n",
                (*proxy)->path(kOrganiserEnd).c_str(), (*proxy)->path(kServerEnd).c_str(),
                FormatFaultMix(*mix).c_str(), static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    (*proxy)->start();
    int sig = 0;
    sigwait(&wanted, &sig);
    (*proxy)->stop();
    const LineStats s = (*proxy)->stats();
    std::printf(
        "bytes %lld, frames %lld, flipped %lld, dropped %lld, duplicated %lld, "
        "delayed %lld, pulls %lld (%lld ms, %lld bytes lost)\n",
        static_cast<long long>(s.bytesIn), static_cast<long long>(s.frames),
        static_cast<long long>(s.flips), static_cast<long long>(s.drops),
        static_cast<long long>(s.duplicates), static_cast<long long>(s.delays),
        static_cast<long long>(s.pulls), static_cast<long long>(s.pulledMs),
        static_cast<long long>(s.lostInPull));
    return 0;
}
