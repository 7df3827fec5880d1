#pragma once
// One file transfer of a soak run as the Organiser makes it over FTRAN, and the judgement of what
// it left behind. The Organiser behaves as the real one does: it resends unacknowledged frames,
// acknowledges a repeated server frame again, and after a failure links again and starts the
// transfer over (up to a number of attempts).
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "lineproxy/seeded_random.h"
#include "simorg/sim_organiser.h"

namespace kestrel::soak {

enum class TransferKind { DataToPc, DataToOrganiser, BlockToPc, BlockToOrganiser };
inline constexpr TransferKind kAllKinds[] = {TransferKind::DataToPc, TransferKind::DataToOrganiser,
                                             TransferKind::BlockToPc,
                                             TransferKind::BlockToOrganiser};
const char* KindName(TransferKind kind);
inline bool ToPc(TransferKind kind) {
    return kind == TransferKind::DataToPc || kind == TransferKind::BlockToPc;
}

struct TransferSizes {
    int minRecords = 50;
    int maxRecords = 500;
    int blockBytes = 16384;
};

struct Transfer {
    TransferKind kind = TransferKind::DataToPc;
    std::string organiserName;  // as the Organiser names it in OPEN
    std::string pcName;         // the file this gives in the download folder
    // Data files: the records. Block files: the block, in the pieces the Organiser writes.
    std::vector<Bytes> records;
    Bytes block;
    // The PC file: what it must hold after a transfer to the PC, or holds for one to the
    // Organiser; and, for a transfer to the PC, the older file it replaces.
    Bytes pcContent;
    Bytes oldPcContent;
};

// Transfer number `index` of a kind, its records or block drawn from random.
Transfer MakeTransfer(TransferKind kind, int index, const TransferSizes& sizes,
                      lineproxy::SeededRandom& random);

struct OrganiserTiming {
    int linkPatienceMs = 5000;  // asking for the link
    int replyMs = 4000;         // one request: its ACK (with resends) and then its reply
};

enum class Outcome {
    Completed,  // as far as the Organiser can tell
    NoLink,     // the server never acknowledged the link request
    Discon,     // the server ended the request with a reason
    LinkLost,   // the server asked for a new link in the middle
    NoReply,    // no acknowledgement or reply in time
    WrongReply  // a reply that the request cannot have (only a damaged link gives one)
};
const char* OutcomeName(Outcome outcome);

struct Attempt {
    Outcome outcome = Outcome::Completed;
    int reason = -1;    // the DISCON reason byte
    std::string step;   // where it ended: "link", "FTRAN", "OPEN", "WRITE", "READ", "CLOSE"
    int stepIndex = 0;  // which WRITE or READ, from 1
    // The Organiser took a reply, record or block piece that differs from what the PC sent.
    bool corruptData = false;
    std::string cause() const;  // "DISCON 192 at WRITE", "no reply at READ"
};

// One attempt from the link request to the end, the link dropped (DISCON) at a completed end.
Attempt RunAttempt(sim::SimOrganiser& org, const Transfer& t, const OrganiserTiming& timing);

enum class FileVerdict {
    Fine,
    Corrupt,     // a transfer the Organiser saw complete left a file that differs
    Missing,     // ... left no file at all
    OldFileLost  // a failed replacement damaged or removed the old file, or a read changed it
};
// pcFile: the file after the attempt (nullopt when it is not there).
FileVerdict JudgePcFile(const Transfer& t, bool organiserCompleted,
                        const std::optional<Bytes>& pcFile);

// Big-endian length word of the ORG container.
Bytes WordBytes(unsigned n);

}  // namespace kestrel::soak
