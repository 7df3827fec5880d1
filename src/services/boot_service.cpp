#include "services/boot_service.h"

#include <algorithm>

#include "common/file_ops.h"
#include "common/reason_codes.h"
#include "services/name_mapping.h"

namespace kestrel {
namespace {

constexpr std::size_t kBlockSize = 200;
// The largest boot file the format can describe: two lengths of 65535 and their checksums.
constexpr std::size_t kMaxBootFile = 2 + 65535 + 2 + 2 + 2 * 65535 + 2;

// Takes count bytes from the front of the file's content; fewer when it ends early.
Bytes Take(std::string_view& rest, std::size_t count) {
    const std::size_t n = std::min(count, rest.size());
    Bytes out(rest.substr(0, n));
    rest.remove_prefix(n);
    return out;
}

}  // namespace

Bytes BootChecksum(const Bytes& text, bool words) {
    uint32_t sum = 0;
    if (words) {
        for (std::size_t i = 0; i < text.size(); i += 2) {
            sum = (sum + WordFromBytes(std::string_view(text).substr(i, 2))) & 0xffff;
        }
    } else {
        for (char c : text) sum = (sum + static_cast<unsigned char>(c)) & 0xffff;
    }
    return BytesFromWord(sum);
}

void BootService::Fail(int& event, int reason) {
    host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(reason)));
    event = kEventAbort;
    session_.BootPhase = 0;
}

void BootService::Handle(int& event, const Bytes& data) {
    switch (event) {
        case kEventStart:
            host_.SendFrame(kFrameData, {});
            session_ = BootSession{};
            session_.BootPhase = 1;
            break;
        case kEventAbort:
            session_ = BootSession{};
            break;
        case kEventData:
            if (session_.BootPhase == 1) {
                LoadFile(event, data);
            } else if (session_.BootPhase == 2) {
                if (data.size() < 2) {
                    Fail(event, kReasonBadRequest);
                    break;
                }
                session_.BootAddress = WordFromBytes(data);
                // Each listed word holds an address relative to 0; make it relative to the load
                // address (offsets were checked against the code when the file was read).
                Bytes& code = session_.BootCode;
                for (std::size_t i = 0; i + 1 < session_.BootRelocs.size(); i += 2) {
                    const std::size_t o =
                        WordFromBytes(std::string_view(session_.BootRelocs).substr(i, 2));
                    const uint32_t word = WordFromBytes(std::string_view(code).substr(o, 2));
                    code.replace(o, 2, BytesFromWord(session_.BootAddress + word));
                }
                session_.BootPhase = 3;
                SendBlock(event);
            } else {
                SendBlock(event);
            }
            break;
        default:
            break;
    }
}

void BootService::LoadFile(int& event, const Bytes& name) {
    host_.bytesMoved(Direction::Received, static_cast<int64_t>(name.size()));
    const FolderEntry file = LocateOrganiserName(host_, name + ".bin", true, false);
    // Every failure from here on refuses this boot file.
    auto refuse = [&](int reason) {
        Fail(event, reason);
        host_.fileRefused({.activity = Activity::SendCode,
                           .direction = Direction::Sent,
                           .name = name,
                           .path = file.path(),
                           .size = std::nullopt},
                          reason);
    };
    if (file.empty()) return refuse(kReasonNotFound);
    // A folder or a device of that name is no boot file either (189 as for a missing file).
    Result<UniqueFd> fd = OpenRegularFile(file);
    if (!fd) return refuse(FileErrorToCode(fd.error()));
    // Read no more than the format can describe; anything after it is never looked at.
    const Result<Bytes> content = ReadUpTo(fd->get(), kMaxBootFile);
    if (!content) return refuse(FileErrorToCode(content.error()));

    std::string_view rest = *content;
    const uint16_t n = WordFromBytes(Take(rest, 2));
    session_.BootCode = Take(rest, n);
    if (BootChecksum(session_.BootCode, false) != Take(rest, 2)) {
        return refuse(kReasonNotAllowed);
    }
    const uint16_t m = WordFromBytes(Take(rest, 2));
    session_.BootRelocs = Take(rest, 2 * static_cast<std::size_t>(m));
    if (BootChecksum(session_.BootRelocs, true) != Take(rest, 2)) {
        return refuse(kReasonNotAllowed);
    }
    // A relocation outside the code would patch bytes that are not there.
    for (std::size_t i = 0; i < session_.BootRelocs.size(); i += 2) {
        const std::size_t o = WordFromBytes(std::string_view(session_.BootRelocs).substr(i, 2));
        if (o + 2 > session_.BootCode.size()) {
            return refuse(kReasonNotAllowed);
        }
    }
    host_.fileOpened({.activity = Activity::SendCode,
                      .direction = Direction::Sent,
                      .name = name,
                      .path = file.path(),
                      .size = static_cast<int64_t>(session_.BootCode.size())});
    host_.SendFrame(kFrameData, BytesFromWord(n));
    session_.BootPhase = 2;
}

void BootService::SendBlock(int& event) {
    Bytes& code = session_.BootCode;
    if (code.empty()) {
        host_.fileFinished();
        host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(kReasonOk)));
        event = kEventAbort;
        session_.BootPhase = 0;
        return;
    }
    const std::size_t count = std::min(code.size(), kBlockSize);
    host_.SendFrame(kFrameData, BytesFromWord(session_.BootAddress) + code.substr(0, count));
    host_.bytesMoved(Direction::Sent, static_cast<int64_t>(count));
    code.erase(0, count);
    session_.BootAddress += static_cast<uint32_t>(count);
}

}  // namespace kestrel
