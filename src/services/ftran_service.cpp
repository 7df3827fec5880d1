#include "services/ftran_service.h"

#include <algorithm>
#include <cstdio>

#include "common/reason_codes.h"
#include "services/name_mapping.h"

namespace kestrel {
namespace {

enum Command : uint8_t { kOpen = 0, kClose = 1, kWrite = 2, kRead = 3 };

}  // namespace

std::string FtranFileName(const std::string& name, int type, int dataFileType,
                          std::string& csvSep) {
    csvSep.clear();
    if (!NamesAFile(name) || HasExtension(name)) return name;
    if (type == 0) {
        switch (dataFileType) {
            case 1:
                return name + ".txt";
            case 2:
                csvSep = ",";
                return name + ".csv";
            case 3:
                csvSep = ";";
                return name + ".csv";
            default:
                return name + ".odb";
        }
    }
    if (type == 1) return name + ".opl";
    char ext[16];
    std::snprintf(ext, sizeof ext, ".ob%x", static_cast<unsigned>(type));
    return name + ext;
}

void FtranService::Fail(int& event, int reason) {
    host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(reason)));
    event = kEventAbort;
}

void FtranService::Fail(int& event, const Error& error) {
    Fail(event, FileErrorToCode(error));
}

void FtranService::Handle(int& event, const Bytes& data) {
    switch (event) {
        case kEventStart:
            host_.SendFrame(kFrameData, {});
            session_.FtranStatus = 0;
            session_.FtranMoved = false;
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
                default:
                    Fail(event, kReasonBadRequest);
                    break;
            }
            break;
        default:
            break;
    }
    if (event == kEventAbort) {
        // The request is over, however it ended: nothing stays open.
        file_.CloseTransferFile();
        session_.FtranStatus = 0;
    }
}

void FtranService::Open(int& event, const Bytes& args) {
    if (session_.FtranStatus != 0) {
        // The Organiser moves on to its next file without CLOSE: what it wrote is stored as at
        // CLOSE, only not counted.
        if (session_.FtranStatus == kOpenForWriting) {
            if (Status s = file_.CommitTransferFile(); !s) return Fail(event, s.error());
            host_.fileFinished();
        }
        file_.CloseTransferFile();
        session_.FtranStatus = 0;
    }
    if (args.size() < 2) {
        Fail(event, kReasonBadRequest);
        return;
    }
    session_.FtranMode = ByteAt(args, 0);
    session_.FtranType = ByteAt(args, 1);
    if (session_.FtranMode > kLastOpenMode || session_.FtranType > 16) {
        Fail(event, kReasonBadRequest);
        return;
    }
    const int type = session_.FtranType;
    const auto mode = static_cast<OpenMode>(session_.FtranMode);
    std::string csvSep;
    const Bytes given = args.substr(2);
    // A name that stands for a folder stays unusable; the extension alone would make it a
    // hidden file.
    const FolderEntry file =
        NamesAFile(given)
            ? LocateOrganiserName(host_, FtranFileName(given, type, host_.DataFileType(), csvSep),
                                  NeedsExistingFile(mode), false)
            : FolderEntry();
    const std::string& path = file.path();
    file_.CsvSep = csvSep;
    file_.KeepVersions = host_.KeepVersions();
    const Result<int> opened = file_.OpenTransferFile(file, mode, type == 0 ? kKindText : -type);
    if (!opened) {
        Fail(event, opened.error());
        host_.fileRefused(
            {.activity = Activity::Downld,
             .direction = mode == OpenMode::Read ? Direction::Sent : Direction::Received,
             .name = given,
             .path = path,
             .size = std::nullopt},
            FileErrorToCode(opened.error()));
        return;
    }
    const int status = *opened;
    session_.FtranStatus = static_cast<int16_t>(status);
    Bytes reply;
    if (status == kOpenForReading && type == 1) reply = file_.Header().substr(3, 7);
    if (status == kOpenForReading && type >= 2) reply = file_.Header().substr(3, 3);
    host_.SendFrame(kFrameData, reply);
    const bool reading = status == kOpenForReading;
    host_.fileOpened({.activity = reading ? Activity::Upload : Activity::Downld,
                      .direction = reading ? Direction::Sent : Direction::Received,
                      .name = given,
                      .path = path,
                      .size = reading ? BytesLeft(file_) : std::nullopt});
}

void FtranService::Close(int& event) {
    if (session_.FtranStatus == kOpenForWriting) {
        // Only now does the new content take the old file's place.
        if (Status s = file_.CommitTransferFile(); !s) return Fail(event, s.error());
    }
    host_.SendFrame(kFrameData, {});
    if (session_.FtranStatus != 0) {
        if (static_cast<OpenMode>(session_.FtranMode) == OpenMode::Append && !session_.FtranMoved) {
            host_.fileFinished();  // complete, but nothing was added: no file counted
        } else {
            host_.fileDone(session_.FtranStatus == kOpenForWriting ? Direction::Received
                                                                   : Direction::Sent);
        }
    }
    host_.fileClosed();
}

void FtranService::Write(int& event, const Bytes& args) {
    if (session_.FtranStatus != kOpenForWriting) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    Bytes record = args;
    if (session_.FtranType == 1) {
        // The Organiser ends OPL source lines with NUL; the PC file with CR LF.
        Bytes text;
        text.reserve(record.size() + 16);
        for (char c : record) {
            if (c == '\0') {
                text += "\r\n";
            } else {
                text += c;
            }
        }
        record = std::move(text);
    }
    if (Status s = file_.WriteRecord(host_, record); !s) return Fail(event, s.error());
    session_.FtranMoved = true;
    host_.SendFrame(kFrameData, {});
}

void FtranService::Read(int& event, const Bytes& args) {
    if (session_.FtranStatus != kOpenForReading) {
        Fail(event, kReasonNotAllowed);
        return;
    }
    if (args.empty()) {
        Fail(event, kReasonBadRequest);
        return;
    }
    if (file_.AtFileEnd()) {
        Fail(event, kReasonEndOfFile);
        host_.fileDone(Direction::Sent);
        return;
    }
    int maxLength = ByteAt(args, 0);
    const Result<Bytes> record = file_.ReadRecord(host_, maxLength);
    if (!record) return Fail(event, record.error());
    if (file_.TextMode() && static_cast<int>(record->size()) > maxLength) {
        return Fail(event, kReasonRecordTooLong);
    }
    session_.FtranMoved = true;
    host_.SendFrame(kFrameData, *record);
}

}  // namespace kestrel
