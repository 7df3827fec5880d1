#include "soak_report.h"

#include <cstdarg>
#include <cstdio>

namespace kestrel::soak {
namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string Percent(double share) {
    return Format("%.0f%%", 100 * share);
}

}  // namespace

std::string FormatTable(const std::vector<SoakMix>& mixes, const std::vector<MixResult>& rows) {
    std::string out = Format("%-15s %6s %6s %10s %7s %9s %8s %9s %9s %7s  %s\n", "mix", "planned",
                             "tried", "completed", "failed", "reported", "corrupt", "old lost",
                             "attempts", "time", "completion goal");
    for (std::size_t i = 0; i < rows.size() && i < mixes.size(); ++i) {
        const MixResult& r = rows[i];
        std::string goal = "-";
        if (mixes[i].completionGoal > 0) {
            goal = ">= " + Percent(mixes[i].completionGoal) +
                   (r.completedShare() >= mixes[i].completionGoal ? " met" : " MISSED");
        }
        const std::string done = std::to_string(r.completed) + " " + Percent(r.completedShare());
        out += Format("%-15s %7d %6d %10s %7d %9d %8d %9d %9d %6.0fs  %s\n", r.name.c_str(),
                      r.planned, r.tried, done.c_str(), r.failed, r.reported, r.corrupt,
                      r.oldFilesLost, r.attempts, r.seconds, goal.c_str());
    }
    return out;
}

std::string FormatDetails(const std::vector<MixResult>& rows) {
    std::string out;
    for (const MixResult& r : rows) {
        const lineproxy::LineStats& s = r.line;
        out += Format(
            "%s: %lld frames, %lld bits flipped, %lld bytes dropped, %lld frames "
            "duplicated, %lld delayed, %lld pulls (%.0f s)\n",
            r.name.c_str(), static_cast<long long>(s.frames), static_cast<long long>(s.flips),
            static_cast<long long>(s.drops), static_cast<long long>(s.duplicates),
            static_cast<long long>(s.delays), static_cast<long long>(s.pulls), s.pulledMs / 1000.0);
        out += Format("  completed: writes to the PC %d of %d, reads by the Organiser %d of %d\n",
                      r.completedToPc, r.triedToPc, r.completedToOrganiser, r.triedToOrganiser);
        if (!r.causes.empty()) {
            out += "  failed attempts:";
            const char* sep = " ";
            for (const auto& [cause, n] : r.causes) {
                out += Format("%s%s x%d", sep, cause.c_str(), n);
                sep = ", ";
            }
            out += "\n";
        }
        if (!r.note.empty()) out += "  note: " + r.note + "\n";
    }
    return out;
}

GoalCheck CheckGoals(const std::vector<SoakMix>& mixes, const std::vector<MixResult>& rows,
                     bool completion) {
    GoalCheck check;
    auto miss = [&check](const std::string& line) {
        check.met = false;
        check.misses.push_back(line);
    };
    for (std::size_t i = 0; i < rows.size() && i < mixes.size(); ++i) {
        const MixResult& r = rows[i];
        if (r.tried == 0) miss(r.name + ": nothing tried (" + r.note + ")");
        if (r.corrupt > 0) miss(r.name + ": " + std::to_string(r.corrupt) + " corrupted");
        if (r.oldFilesLost > 0) {
            miss(r.name + ": " + std::to_string(r.oldFilesLost) + " old files lost");
        }
        if (r.reported != r.failed) {
            miss(r.name + ": " + std::to_string(r.failed - r.reported) +
                 " failures not reported to the Organiser");
        }
        if (!r.serverAlive) miss(r.name + ": the server did not survive (" + r.note + ")");
        if (completion && mixes[i].completionGoal > 0 &&
            r.completedShare() < mixes[i].completionGoal) {
            miss(r.name + ": " + Percent(r.completedShare()) + " completed, goal " +
                 Percent(mixes[i].completionGoal));
        }
    }
    return check;
}

}  // namespace kestrel::soak
