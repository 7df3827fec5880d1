#include "soak_run.h"

#include <fcntl.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "common/unique_fd.h"
#include "lineproxy/line_proxy.h"
#include "support/kestrel_process.h"
#include "support/temp_dir.h"

namespace kestrel::soak {
namespace {

// After this many transfers in a row without a link, the server is taken to be stuck for good.
constexpr int kDeadLinkTransfers = 2;

std::optional<Bytes> ReadIfThere(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return test::ReadFile(path);
}

std::string Hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

void Keep(const std::string& dir, const std::string& mix, const std::string& trace,
          const std::vector<sim::FrameLog>& frames) {
    std::string base = mix;
    for (char& c : base) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    }
    std::filesystem::create_directories(dir);
    test::WriteFile(dir + "/" + base + ".trace", trace);
    std::string log;
    for (const sim::FrameLog& f : frames) {
        log += f.fromServer ? "server " : "org    ";
        log += f.type < 0 ? "damaged" : std::to_string(f.type) + " seq " + std::to_string(f.seq);
        log += " : " + Hex(f.payload.substr(0, 16)) + "\n";
    }
    test::WriteFile(dir + "/" + base + ".organiser", log);
}

uint64_t MixSeed(uint64_t seed, const std::string& name) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return seed ^ h;
}

void Progress(const std::string& line) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    std::fprintf(stderr, "%s\n", line.c_str());
}

struct TransferTally {
    bool organiserCompleted = false;
    bool corrupt = false;
    bool oldFileLost = false;
    bool neverLinked = true;
    bool fileFine = true;
};

TransferTally RunTransfer(sim::SimOrganiser& org, const Transfer& t, const std::string& folder,
                          const SoakMix& mix, const SoakOptions& options, MixResult& out) {
    const std::string path = folder + "/" + t.pcName;
    test::WriteFile(path, ToPc(t.kind) ? t.oldPcContent : t.pcContent);
    const OrganiserTiming timing{mix.linkPatienceMs, 4000};
    TransferTally tally;
    for (int a = 0; a < options.attempts && !tally.organiserCompleted; ++a) {
        ++out.attempts;
        const Attempt attempt = RunAttempt(org, t, timing);
        tally.organiserCompleted = attempt.outcome == Outcome::Completed;
        if (attempt.outcome != Outcome::NoLink) tally.neverLinked = false;
        if (attempt.corruptData) tally.corrupt = true;
        const FileVerdict verdict = JudgePcFile(t, tally.organiserCompleted, ReadIfThere(path));
        tally.fileFine = verdict == FileVerdict::Fine;
        if (verdict == FileVerdict::OldFileLost) tally.oldFileLost = true;
        if (verdict == FileVerdict::Corrupt) tally.corrupt = true;
        if (!tally.organiserCompleted) ++out.causes[attempt.cause()];
        if (options.verbose) {
            std::string line = "[" + mix.name + "] " + t.organiserName + " (" + KindName(t.kind) +
                               ") attempt " + std::to_string(a + 1) + ": " + attempt.cause();
            if (attempt.stepIndex > 0) line += " " + std::to_string(attempt.stepIndex);
            if (attempt.corruptData) line += ", DATA DIFFERS";
            if (verdict != FileVerdict::Fine) line += ", PC FILE WRONG";
            Progress(line);
        }
    }
    return tally;
}

}  // namespace

MixResult RunMix(const SoakMix& mix, const SoakOptions& options) {
    MixResult out;
    out.name = mix.name;
    out.planned = 4 * options.transfersPerKind;
    const auto started = std::chrono::steady_clock::now();

    auto proxy = lineproxy::LineProxy::Open(mix.faults, MixSeed(options.seed, mix.name));
    if (!proxy) {
        out.note = proxy.error().source + ": " + proxy.error().description;
        return out;
    }
    (*proxy)->start();
    test::TempDir home;
    const std::string folder = home.path() + "/Documents/Psion Files";
    std::filesystem::create_directories(folder);
    std::vector<std::string> args{"--headless", "--device", (*proxy)->path(lineproxy::kServerEnd)};
    if (!options.keepDir.empty()) args.push_back("--trace");
    test::KestrelProcess kestrel(args, home.path());
    UniqueFd orgFd(::open((*proxy)->path(lineproxy::kOrganiserEnd).c_str(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!orgFd.valid()) {
        out.note = "cannot open the Organiser's end of the line";
        return out;
    }
    sim::SimOrganiser org(orgFd.get());

    lineproxy::SeededRandom content(options.seed);  // every mix moves the same files
    int deadLinks = 0;
    for (int i = 0; i < options.transfersPerKind && out.note.empty(); ++i) {
        for (TransferKind kind : kAllKinds) {
            if (!kestrel.running()) {
                out.note = "the server ended (status " + std::to_string(kestrel.wait(0)) +
                           "); the rest not tried";
                break;
            }
            if (deadLinks >= kDeadLinkTransfers) {
                out.note = "no link for " + std::to_string(kDeadLinkTransfers) +
                           " transfers in a row; the rest not tried";
                break;
            }
            const Transfer t = MakeTransfer(kind, i + 1, options.sizes, content);
            ++out.tried;
            const TransferTally tally = RunTransfer(org, t, folder, mix, options, out);
            const bool completed = tally.organiserCompleted && tally.fileFine && !tally.corrupt;
            (ToPc(kind) ? out.triedToPc : out.triedToOrganiser) += 1;
            if (completed) (ToPc(kind) ? out.completedToPc : out.completedToOrganiser) += 1;
            if (completed) {
                ++out.completed;
            } else {
                ++out.failed;
                if (!tally.organiserCompleted) ++out.reported;
            }
            if (tally.corrupt) ++out.corrupt;
            if (tally.oldFileLost) ++out.oldFilesLost;
            deadLinks = tally.neverLinked ? deadLinks + 1 : 0;
        }
    }
    out.serverAlive = kestrel.running();
    if (!out.serverAlive && out.note.empty()) {
        out.note = "the server ended (status " + std::to_string(kestrel.wait(0)) + ")";
    }
    (*proxy)->stop();
    out.line = (*proxy)->stats();
    kestrel.signal(SIGTERM);
    (void)kestrel.wait(5000);
    if (!options.keepDir.empty()) Keep(options.keepDir, mix.name, kestrel.err(), org.log());
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

}  // namespace kestrel::soak
