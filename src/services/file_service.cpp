#include "services/file_service.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/reason_codes.h"
#include "services/name_mapping.h"

namespace kestrel {
namespace {

enum Command : uint8_t { kOpen = 0, kClose = 1, kWrite = 2, kRead = 3, kSeek = 4 };

// The reply holds the position in 8 digits; positions it cannot show are refused.
constexpr double kMaxPosition = 100000000.0;

}  // namespace

double LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            value += (text[i] - '0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    if (!digits) return 0;
    return negative ? -value : value;
}

void FileService::Fail(int& event, int reason) {
    host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(reason)));
    event = kEventAbort;
}

void FileService::Fail(int& event, const Error& error) {
    Fail(event, FileErrorToCode(error));
}

void FileService::Handle(int& event, const Bytes& data) {
    switch (event) {
        case kEventStart:
            host_.SendFrame(kFrameData, {});
            session_.FileStatus = 0;
            break;
        case kEventData:
            if (data.empty()) {
                Fail(event, kReasonBadRequest);
                break;
            }
            switch (ByteAt(data, 0)) {
                case kOpen:
                    Open(event, data.substr(1));
                    break;
                case kClose:
                    Close(event);
                    break;
                case kWrite:
                    Write(event, data.substr(1));
                    break;
                case kRead:
                    Read(event, data.substr(1));
                    break;
                case kSeek:
                    Seek(event, data.substr(1));
                    break;
                default:
                    Fail(event, kReasonBadRequest);
                    break;
            }
            break;
        default:
            break;
    }
    if (event == kEventAbort) {
        file_.CloseTransferFile();
        session_.FileStatus = 0;
    }
}

void FileService::Open(int& event, const Bytes& args) {
    if (session_.FileStatus != 0) {
        // Refused, but what was written to the open file is kept; only a failure to keep it
        // changes the reason.
        if (session_.FileStatus == kOpenForWriting) {
            if (Status s = file_.CommitTransferFile(); !s) return Fail(event, s.error());
            host_.fileFinished();
        }
        Fail(event, kReasonInUse);
        if (args.size() >= 2) {
            host_.fileRefused(
                {.activity = Activity::FileAccess,
                 .direction = ByteAt(args, 0) == 0 ? Direction::Sent : Direction::Received,
                 .name = args.substr(2),
                 .path = {},
                 .size = std::nullopt},
                kReasonInUse);
        }
        return;
    }
    if (args.size() < 2) {
        Fail(event, kReasonBadRequest);
        return;
    }
    const int modeByte = ByteAt(args, 0);
    session_.FileKind = ByteAt(args, 1);
    const int kind = session_.FileKind;
    if (modeByte > kLastOpenMode || kind > 3) {
        Fail(event, kReasonBadRequest);
        return;
    }
    const bool listing = kind == kKindShortListing || kind == kKindFullListing;
    const FolderEntry file = LocateOrganiserName(
        host_, args.substr(2), NeedsExistingFile(static_cast<OpenMode>(modeByte)), listing);
    const std::string& path = file.path();
    file_.CsvSep.clear();
    file_.KeepVersions = host_.KeepVersions();
    const Result<int> opened = file_.OpenTransferFile(file, static_cast<OpenMode>(modeByte), kind);
    if (!opened) {
        Fail(event, opened.error());
        // A listing that cannot be made is no file refused.
        if (!listing) {
            host_.fileRefused({.activity = Activity::FileAccess,
                               .direction = modeByte == 0 ? Direction::Sent : Direction::Received,
                               .name = args.substr(2),
                               .path = path,
                               .size = std::nullopt},
                              FileErrorToCode(opened.error()));
        }
        return;
    }
    session_.FileStatus = static_cast<int16_t>(*opened);
    host_.SendFrame(kFrameData, {});
    const bool reading = session_.FileStatus == kOpenForReading;
    host_.fileOpened({.activity = listing ? Activity::SendDir : Activity::FileAccess,
                      .direction = reading ? Direction::Sent : Direction::Received,
                      .name = args.substr(2),
                      .path = path,
                      .size = reading ? BytesLeft(file_) : std::nullopt});
}

void FileService::Close(int& event) {
    if (session_.FileStatus == kOpenForWriting) {
        if (Status s = file_.CommitTransferFile(); !s) return Fail(event, s.error());
    }
    host_.SendFrame(kFrameData, {});
    host_.fileFinished();
    event = kEventAbort;
}

void FileService::Write(int& event, const Bytes& args) {
    if (session_.FileStatus != kOpenForWriting) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    if (Status s = file_.WriteRecord(host_, args); !s) return Fail(event, s.error());
    host_.SendFrame(kFrameData, {});
}

void FileService::Read(int& event, const Bytes& args) {
    if (session_.FileStatus != kOpenForReading) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    if (args.empty()) {
        Fail(event, kReasonBadRequest);
        return;
    }
    if (file_.AtFileEnd()) {
        // The Organiser reads until it is told of the end: the whole file went across.
        Fail(event, kReasonEndOfFile);
        host_.fileFinished();
        return;
    }
    int maxLength = ByteAt(args, 0);
    const Result<Bytes> record = file_.ReadRecord(host_, maxLength);
    if (!record) return Fail(event, record.error());
    if (file_.TextMode() && static_cast<int>(record->size()) > maxLength) {
        return Fail(event, kReasonRecordTooLong);
    }
    host_.SendFrame(kFrameData, *record);
}

void FileService::Seek(int& event, const Bytes& args) {
    if (session_.FileStatus == 0) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    if (args.empty() || ByteAt(args, 0) > 2 || file_.TextMode()) {
        Fail(event, kReasonBadRequest);
        return;
    }
    const int origin = ByteAt(args, 0);
    const std::string text = args.substr(1);
    const double offset = LeadingNumber(text);
    host_.requestBytesMoved(Direction::Received, static_cast<int64_t>(text.size()));
    // Positions count from 1 here, as the Organiser's arithmetic does.
    double position = offset + 1;
    if (origin != 0) {
        const Result<int64_t> base = origin == 1 ? file_.Position() : file_.Length();
        if (!base) return Fail(event, base.error());
        position = offset + static_cast<double>(*base) + 1;
    }
    if (position < 1 || position >= kMaxPosition + 0.5) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    const auto target = static_cast<int64_t>(std::llround(position)) - 1;
    if (Status s = file_.SeekTo(target); !s) return Fail(event, s.error());
    char reply[32];
    std::snprintf(reply, sizeof reply, "%08lld", static_cast<long long>(target));
    host_.SendFrame(kFrameData, reply);
    host_.requestBytesMoved(Direction::Sent, 8);
}

}  // namespace kestrel
