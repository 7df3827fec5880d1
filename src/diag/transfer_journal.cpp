#include "diag/transfer_journal.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/file_ops.h"
#include "common/reason_codes.h"
#include "diag/file_digest.h"
#include "diag/state_file.h"

namespace kestrel {

namespace {

// A tab or line end in a name would split the line: control characters become \xNN.
std::string Field(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// Seconds with a decimal point whatever the locale says.
std::string Seconds(int64_t ms) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(ms) / 1000.0,
                                 std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

}  // namespace

std::string OutcomeText(const JournalEntry& entry) {
    switch (entry.outcome) {
        case JournalEntry::Outcome::Ok:
            return "ok";
        case JournalEntry::Outcome::BrokenOff:
            return "broken off";
        case JournalEntry::Outcome::Failed:
            break;
    }
    return std::to_string(entry.reason) + " " + ReasonMeaning(entry.reason);
}

std::string IsoLocalTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(stamp, n) + zone;
}

std::string JournalLine(const JournalEntry& entry) {
    std::string line = IsoLocalTime(entry.time);
    for (const std::string& field :
         {std::string(entry.received ? "received" : "sent"), Field(entry.service),
          Field(entry.name), Field(entry.path), std::to_string(entry.bytes),
          Seconds(entry.elapsedMs), OutcomeText(entry),
          entry.sha256.empty() ? std::string("-") : entry.sha256}) {
        line += '\t';
        line += field;
    }
    line += '\n';
    return line;
}

std::string DefaultJournalPath() {
    return StateFilePath("transfers.log");
}

TransferJournal::TransferJournal(std::string path, std::function<std::time_t()> wallClock,
                                 std::function<int64_t()> nowMs)
    : path_(std::move(path)), wallClock_(std::move(wallClock)), nowMs_(std::move(nowMs)) {}

void TransferJournal::fileOpened(const std::string& service, bool received, const std::string& name,
                                 const std::string& path) {
    fileEnded();
    JournalEntry entry;
    entry.service = service;
    entry.received = received;
    entry.name = name;
    entry.path = path;
    current_ = std::move(entry);
    startMs_ = nowMs_();
    failedReason_ = -1;
}

void TransferJournal::fileRefused(const std::string& service, bool received,
                                  const std::string& name, const std::string& path, int reason) {
    // The DISCON that refused this file is no reason of the one still open: that was broken off.
    failedReason_ = -1;
    fileEnded();
    JournalEntry entry;
    entry.time = wallClock_();
    entry.service = service;
    entry.received = received;
    entry.name = name;
    entry.path = path;
    entry.outcome = JournalEntry::Outcome::Failed;
    entry.reason = reason;
    record(std::move(entry));
}

void TransferJournal::bytesMoved(bool received, int64_t count) {
    if (current_ && current_->received == received) current_->bytes += count;
}

void TransferJournal::requestFailed(int reason) {
    // Reason 0 is the normal end of boot code, no failure.
    if (current_ && reason != kReasonOk) failedReason_ = reason;
}

void TransferJournal::fileCompleted() {
    if (current_) finish(JournalEntry::Outcome::Ok);
}

void TransferJournal::fileEnded() {
    if (!current_) return;
    finish(failedReason_ >= 0 ? JournalEntry::Outcome::Failed : JournalEntry::Outcome::BrokenOff);
}

void TransferJournal::finish(JournalEntry::Outcome outcome) {
    JournalEntry entry = std::move(*current_);
    current_.reset();
    entry.time = wallClock_();
    entry.elapsedMs = nowMs_() - startMs_;
    entry.outcome = outcome;
    if (outcome == JournalEntry::Outcome::Failed) entry.reason = failedReason_;
    if (outcome == JournalEntry::Outcome::Ok && entry.received && !entry.path.empty()) {
        // What the PC now holds, which conversions make differ from what came across.
        if (Result<FileDigest> digest = DigestFile(entry.path)) {
            entry.sha256 = digest->sha256;
            entry.bytes = digest->bytes;
        }
    }
    record(std::move(entry));
}

void TransferJournal::record(JournalEntry entry) {
    if (!path_.empty()) {
        if (Status s = append(JournalLine(entry)); !s) {
            if (!warned_ && onWarning) {
                onWarning("The transfer journal cannot be written!", s.error().description);
            }
            warned_ = true;
        } else {
            warned_ = false;
        }
    }
    if (onEntry) onEntry(entry);
}

Status TransferJournal::append(const std::string& line) {
    Result<UniqueFd> fd = OpenForAppending(path_);
    if (!fd) return std::move(fd).error();
    // One write of the whole line: lines of two programs on one journal never mix.
    if (Status s = WriteAll(fd->get(), line); !s) {
        return ErrnoError(s.error().errnum, "write", path_);
    }
    return {};
}

}  // namespace kestrel
