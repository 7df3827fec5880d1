#pragma once
// The transfer journal: one line for each file that was received, sent, broken off or refused,
// appended to transfers.log in the user's state folder, so that what came and went stays known
// after the session. Fed by the server with the services' events, in their order; it keeps the
// one file of the open request.
//
// A line holds, tab-separated: the local time the transfer ended (ISO 8601 with its offset),
// "received" or "sent", the service, the name the Organiser gave, the PC path, the bytes (as
// stored on the PC for a file received and kept, else as they came across), the seconds it took,
// the result ("ok", "broken off", or the reason code and its meaning) and, for a file received
// and kept, the SHA-256 of the file as stored ("-" otherwise). Control characters in a name or
// path are written as \xNN, so that every line stays one line of nine fields.
//
// Promises: the journal never fails a transfer. A line that cannot be written is reported once
// through onWarning (again only after a line could be written since); the entry still reaches
// onEntry.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestrel {

struct JournalEntry {
    enum class Outcome { Ok, BrokenOff, Failed };

    std::time_t time = 0;   // when it ended
    bool received = false;  // written on the PC (else read from it: sent)
    std::string service;
    std::string name;  // as the Organiser gave it
    std::string path;  // on the PC; empty where the name was unusable
    int64_t bytes = 0;
    int64_t elapsedMs = 0;
    Outcome outcome = Outcome::Ok;
    int reason = 0;      // Failed: the reason code the request's DISCON carried
    std::string sha256;  // a file received and kept: of the file as stored; else empty
};

// "ok", "broken off", or "189 file not found".
[[nodiscard]] std::string OutcomeText(const JournalEntry& entry);
// The local time as "2026-12-18T23:31:41+01:00".
[[nodiscard]] std::string IsoLocalTime(std::time_t time);
// The entry's line, with its line end.
[[nodiscard]] std::string JournalLine(const JournalEntry& entry);
// Where the journal is kept: transfers.log in the state folder; empty without one.
[[nodiscard]] std::string DefaultJournalPath();

class TransferJournal {
  public:
    // path: the journal file (empty: none is written). wallClock gives the time of day for the
    // lines, nowMs the monotonic milliseconds the durations are measured in.
    TransferJournal(std::string path, std::function<std::time_t()> wallClock,
                    std::function<int64_t()> nowMs);

    // The service began to work on a file; a file still open before it was broken off.
    void fileOpened(const std::string& service, bool received, const std::string& name,
                    const std::string& path);
    // The service refused to open a file, with that reason code (its DISCON may come first); a
    // file still open before it was broken off.
    void fileRefused(const std::string& service, bool received, const std::string& name,
                     const std::string& path, int reason);
    // Bytes moved; only those that go the open file's way count.
    void bytesMoved(bool received, int64_t count);
    // The request sent a DISCON with this reason code: the open file, unless it is then
    // completed, failed for that reason.
    void requestFailed(int reason);
    // The open file went across whole (done or finished).
    void fileCompleted();
    // The Organiser closed its file, or the request ended: a file still open was broken off.
    void fileEnded();

    bool fileOpen() const { return current_.has_value(); }
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    // Every entry, once it is complete (the window's list of the session's transfers).
    std::function<void(const JournalEntry& entry)> onEntry;
    // A line could not be written (the warning's two lines).
    std::function<void(const std::string& line1, const std::string& line2)> onWarning;

  private:
    void finish(JournalEntry::Outcome outcome);
    void record(JournalEntry entry);
    Status append(const std::string& line);

    std::string path_;
    std::function<std::time_t()> wallClock_;
    std::function<int64_t()> nowMs_;
    std::optional<JournalEntry> current_;
    int64_t startMs_ = 0;
    int failedReason_ = -1;  // the DISCON of the open file's request; -1 for none
    bool warned_ = false;
};

}  // namespace kestrel
