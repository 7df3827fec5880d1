#include "transfer.h"

#include <cctype>
#include <cstdio>

namespace kestrel::soak {
namespace {

constexpr int kChunk = 255;      // the most one READ may ask for; writes use the same
constexpr int kBlockType = 2;    // a block file of type 2: Name.ob2
constexpr int kEndOfFile = 238;  // the DISCON reason of a READ at the end
constexpr int kMaxOrgLength = 65535;

enum Command : char { kOpen = 0, kClose = 1, kWrite = 2, kRead = 3 };

// A record as the Organiser keeps it: mostly text, with tabs between fields, some 8-bit
// characters and the link's control bytes, never a line end.
Bytes Record(lineproxy::SeededRandom& random) {
    static constexpr char kControl[] = {0x02, 0x03, 0x10, 0x16};
    Bytes r;
    const auto length = random.between(5, 80);
    for (int64_t i = 0; i < length; ++i) {
        const auto pick = random.between(0, 99);
        if (pick < 90) {
            r += static_cast<char>(random.between(0x20, 0x7e));
        } else if (pick < 94) {
            r += '\t';
        } else if (pick < 97) {
            r += static_cast<char>(random.between(0x80, 0xff));
        } else {
            r += kControl[random.between(0, 3)];
        }
    }
    return r;
}

Bytes Container(const Bytes& block) {
    return "ORG" + WordBytes(static_cast<unsigned>(block.size())) +
           static_cast<char>(128 + kBlockType) + block;
}

Bytes Lines(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& r : records) out += r + "\r\n";
    return out;
}

Bytes Payload(std::initializer_list<int> head, const Bytes& rest = {}) {
    Bytes out;
    for (int b : head) out += static_cast<char>(b);
    return out + rest;
}

// The conversation of one attempt: each request with the reply it must get.
class Conversation {
  public:
    Conversation(sim::SimOrganiser& org, const OrganiserTiming& timing, Attempt& result)
        : org_(org), timing_(timing), result_(result) {}

    // The reply to a request, or nullopt when the attempt ended (result set).
    std::optional<Bytes> ask(const Bytes& payload, const std::string& step, int index = 0) {
        const sim::Reply r = org_.request(payload, timing_.replyMs);
        result_.step = step;
        result_.stepIndex = index;
        switch (r.kind) {
            case sim::Reply::Data:
                return r.payload;
            case sim::Reply::Discon:
                result_.outcome = Outcome::Discon;
                result_.reason = r.payload.empty() ? -1 : ByteAt(r.payload, 0);
                break;
            case sim::Reply::LinkLost:
                result_.outcome = Outcome::LinkLost;
                break;
            case sim::Reply::Timeout:
                result_.outcome = Outcome::NoReply;
                break;
        }
        return std::nullopt;
    }
    // A request whose reply the Organiser knows in advance; false when the attempt ended.
    bool expect(const Bytes& payload, const Bytes& reply, const std::string& step, int index = 0) {
        const std::optional<Bytes> got = ask(payload, step, index);
        if (!got) return false;
        if (*got == reply) return true;
        wrongReply();
        return false;
    }
    // A reply the last request cannot have: the Organiser gives up and drops the link.
    void wrongReply() {
        result_.outcome = Outcome::WrongReply;
        result_.corruptData = true;
        org_.disconnect();
    }
    // The end of an attempt the Organiser saw complete: it drops the link.
    void complete() {
        result_.outcome = Outcome::Completed;
        org_.disconnect();
    }

  private:
    sim::SimOrganiser& org_;
    const OrganiserTiming& timing_;
    Attempt& result_;
};

// Reads records until the end of the file, as the Organiser does, checking each against the file.
void ReadRecords(Conversation& c, const Transfer& t, Attempt& result) {
    const std::size_t limit = 2 * t.records.size() + 10;  // only a broken link gives more
    for (std::size_t i = 0; i < limit; ++i) {
        const std::optional<Bytes> record =
            c.ask(Payload({kRead, kChunk}), "READ", static_cast<int>(i + 1));
        if (!record) {
            if (result.outcome == Outcome::Discon && result.reason == kEndOfFile) {
                // The end: complete for the Organiser, whatever it holds now.
                result.outcome = Outcome::Completed;
                if (i != t.records.size()) result.corruptData = true;
            }
            return;
        }
        if (i >= t.records.size() || *record != t.records[i]) result.corruptData = true;
    }
    c.wrongReply();
}

// Reads the block whose length the OPEN reply gave, then closes.
void ReadBlock(Conversation& c, const Bytes& header, const Transfer& t, Attempt& result) {
    const unsigned length = 256u * ByteAt(header, 0) + ByteAt(header, 1);
    Bytes got;
    int n = 0;
    while (got.size() < length) {
        const std::optional<Bytes> piece = c.ask(Payload({kRead, kChunk}), "READ", ++n);
        if (!piece) return;
        if (piece->empty()) {
            c.wrongReply();
            return;
        }
        got += *piece;
        if (t.block.compare(0, got.size(), got) != 0) result.corruptData = true;
    }
    if (got != t.block) result.corruptData = true;
    if (c.expect(Payload({kClose}), {}, "CLOSE")) c.complete();
}

}  // namespace

const char* KindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::DataToPc:
            return "data file to the PC";
        case TransferKind::DataToOrganiser:
            return "data file to the Organiser";
        case TransferKind::BlockToPc:
            return "block file to the PC";
        case TransferKind::BlockToOrganiser:
            return "block file to the Organiser";
    }
    return "?";
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Completed:
            return "completed";
        case Outcome::NoLink:
            return "no link";
        case Outcome::Discon:
            return "DISCON";
        case Outcome::LinkLost:
            return "link lost";
        case Outcome::NoReply:
            return "no reply";
        case Outcome::WrongReply:
            return "wrong reply";
    }
    return "?";
}

std::string Attempt::cause() const {
    std::string text = OutcomeName(outcome);
    if (outcome == Outcome::Discon) {
        char code[8];
        std::snprintf(code, sizeof code, " %d", reason);
        text += code;
    }
    if (outcome != Outcome::NoLink && !step.empty()) text += " at " + step;
    return text;
}

Bytes WordBytes(unsigned n) {
    return Bytes{static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
}

Transfer MakeTransfer(TransferKind kind, int index, const TransferSizes& sizes,
                      lineproxy::SeededRandom& random) {
    Transfer t;
    t.kind = kind;
    static constexpr const char* kPrefix[] = {"DUP", "DDN", "BUP", "BDN"};
    t.organiserName = kPrefix[static_cast<int>(kind)] + std::to_string(index);
    // The server stores an all-capitals name with only its first letter kept capital.
    std::string base = t.organiserName;
    for (std::size_t i = 1; i < base.size(); ++i) {
        base[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[i])));
    }
    const bool data = kind == TransferKind::DataToPc || kind == TransferKind::DataToOrganiser;
    t.pcName = base + (data ? ".odb" : ".ob2");
    if (data) {
        const auto n = random.between(sizes.minRecords, sizes.maxRecords);
        for (int64_t i = 0; i < n; ++i) t.records.push_back(Record(random));
        t.pcContent = Lines(t.records);
        if (ToPc(kind)) {
            std::vector<Bytes> old;
            for (int i = 0; i < 20; ++i)
                old.push_back("old " + base + " record " + std::to_string(i));
            t.oldPcContent = Lines(old);
        }
    } else {
        const int length = std::min(sizes.blockBytes, kMaxOrgLength);
        for (int i = 0; i < length; ++i) t.block += static_cast<char>(random.between(0, 255));
        for (std::size_t at = 0; at < t.block.size(); at += kChunk) {
            t.records.push_back(t.block.substr(at, kChunk));
        }
        t.pcContent = Container(t.block);
        if (ToPc(kind)) {
            Bytes old;
            for (int i = 0; i < 1000; ++i) old += static_cast<char>(random.between(0, 255));
            t.oldPcContent = Container(old);
        }
    }
    return t;
}

Attempt RunAttempt(sim::SimOrganiser& org, const Transfer& t, const OrganiserTiming& timing) {
    Attempt result;
    result.outcome = Outcome::NoReply;
    if (!org.link(timing.linkPatienceMs)) {
        result.outcome = Outcome::NoLink;
        result.step = "link";
        return result;
    }
    Conversation c(org, timing, result);
    if (!c.expect("FTRAN", {}, "FTRAN")) return result;
    const bool data = t.kind == TransferKind::DataToPc || t.kind == TransferKind::DataToOrganiser;
    const int type = data ? 0 : kBlockType;
    if (ToPc(t.kind)) {
        // Mode 1: create or replace.
        if (!c.expect(Payload({kOpen, 1, type}, t.organiserName), {}, "OPEN")) return result;
        for (std::size_t i = 0; i < t.records.size(); ++i) {
            if (!c.expect(Payload({kWrite}, t.records[i]), {}, "WRITE", static_cast<int>(i + 1))) {
                return result;
            }
        }
        if (c.expect(Payload({kClose}), {}, "CLOSE")) c.complete();
        return result;
    }
    const std::optional<Bytes> header = c.ask(Payload({kOpen, 0, type}, t.organiserName), "OPEN");
    if (!header) return result;
    if (data) {
        if (header->empty()) {
            ReadRecords(c, t, result);
        } else {
            c.wrongReply();
        }
        return result;
    }
    if (header->size() != 3) {
        c.wrongReply();
        return result;
    }
    // A header that differs is taken as it came: the Organiser cannot tell.
    if (*header != t.pcContent.substr(3, 3)) result.corruptData = true;
    ReadBlock(c, *header, t, result);
    return result;
}

FileVerdict JudgePcFile(const Transfer& t, bool organiserCompleted,
                        const std::optional<Bytes>& pcFile) {
    if (!ToPc(t.kind)) {
        // Reading must leave the file as it was.
        return pcFile == t.pcContent ? FileVerdict::Fine : FileVerdict::OldFileLost;
    }
    if (organiserCompleted) {
        if (!pcFile) return FileVerdict::Missing;
        return *pcFile == t.pcContent ? FileVerdict::Fine : FileVerdict::Corrupt;
    }
    // A failed replacement leaves the old file, or the new one whole when only the last reply
    // was lost.
    if (pcFile == t.oldPcContent || pcFile == t.pcContent) return FileVerdict::Fine;
    return FileVerdict::OldFileLost;
}

}  // namespace kestrel::soak
