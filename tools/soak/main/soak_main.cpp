// kestrel_soak: FTRAN transfers both ways through the real program over a faulty line, one fault
// mix after another (all at once by default), then the table and whether its goals were met.
// Exit status 0 when they were, 1 when not, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "soak/soak_report.h"

using namespace kestrel::soak;

namespace {

const char kUsage[] =
    "usage: kestrel_soak [options]\n"
    "  --transfers N   transfers of each of the four kinds per mix (default 5)\n"
    "  --records A-B   records per data file (default 50-500)\n"
    "  --block N       bytes per block file (default 16384)\n"
    "  --attempts N    attempts per transfer (default 3)\n"
    "  --seed N        the files and the faults (default 1)\n"
    "  --mix NAME      only this mix (repeatable; names as in the table)\n"
    "  --jobs N        mixes run at the same time (default: all)\n"
    "  --safety-only   judge only what must hold on every line, not completion\n"
    "  --verbose       one line per attempt on standard error\n"
    "  --keep DIR      keep the server's protocol trace and the Organiser's frames of each mix\n";

bool ParseRange(const std::string& text, int& lo, int& hi) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    lo = std::atoi(text.substr(0, dash).c_str());
    hi = std::atoi(text.substr(dash + 1).c_str());
    return lo > 0 && lo <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    SoakOptions options;
    options.transfersPerKind = 5;
    std::vector<std::string> only;
    int jobs = 0;
    bool completion = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--transfers" && hasValue) {
            options.transfersPerKind = std::atoi(argv[++i]);
        } else if (arg == "--records" && hasValue) {
            if (!ParseRange(argv[++i], options.sizes.minRecords, options.sizes.maxRecords)) {
                std::fprintf(stderr, "kestrel_soak: bad range %s\n%s", argv[i], kUsage);
                return 2;
            }
        } else if (arg == "--block" && hasValue) {
            options.sizes.blockBytes = std::atoi(argv[++i]);
        } else if (arg == "--attempts" && hasValue) {
            options.attempts = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--mix" && hasValue) {
            only.push_back(argv[++i]);
        } else if (arg == "--jobs" && hasValue) {
            jobs = std::atoi(argv[++i]);
        } else if (arg == "--safety-only") {
            completion = false;
        } else if (arg == "--keep" && hasValue) {
            options.keepDir = argv[++i];
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return arg == "--help" ? 0 : 2;
        }
    }
    if (options.transfersPerKind < 1 || options.attempts < 1 || options.sizes.blockBytes < 1) {
        std::fprintf(stderr, "kestrel_soak: counts must be positive\n");
        return 2;
    }
    std::vector<SoakMix> mixes;
    for (const SoakMix& m : StandardMixes()) {
        bool wanted = only.empty();
        for (const std::string& name : only) wanted = wanted || name == m.name;
        if (wanted) mixes.push_back(m);
    }
    if (mixes.empty()) {
        std::fprintf(stderr, "kestrel_soak: no such mix\n");
        return 2;
    }
    if (jobs <= 0 || jobs > static_cast<int>(mixes.size())) jobs = static_cast<int>(mixes.size());

    std::printf(
        "soak: %zu mixes, %d transfers each (data files of %d-%d records and %d-byte "
        "block files, both ways), up to %d attempts, seed %llu\n",
        mixes.size(), 4 * options.transfersPerKind, options.sizes.minRecords,
        options.sizes.maxRecords, options.sizes.blockBytes, options.attempts,
        static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);

    std::vector<MixResult> rows(mixes.size());
    for (std::size_t first = 0; first < mixes.size(); first += static_cast<std::size_t>(jobs)) {
        std::vector<std::thread> running;
        for (std::size_t i = first; i < mixes.size() && i < first + jobs; ++i) {
            running.emplace_back([&, i] { rows[i] = RunMix(mixes[i], options); });
        }
        for (std::thread& t : running) t.join();
    }

    std::printf("\n%s\n%s", FormatTable(mixes, rows).c_str(), FormatDetails(rows).c_str());
    const GoalCheck check = CheckGoals(mixes, rows, completion);
    std::printf("\n%s\n", check.met ? "goals met" : "goals missed:");
    for (const std::string& line : check.misses) std::printf("  %s\n", line.c_str());
    return check.met ? 0 : 1;
}
