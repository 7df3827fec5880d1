// Fuzzes the BOOT service on a scratch boot file: the file's content, the load address and the
// way the name is written come from the input. The service's answers are compared with the
// file's layout: a sound file gives its code length, then the relocated code in blocks of at most
// 200 bytes at the address and every 200 bytes on, then DISCON 0; any other file gives DISCON 188
// after the name, and nothing is sent past its end.
//
// Input: byte 0 picks the spelling of the name, bytes 1-2 are the load address, the rest is the
// file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/reason_codes.h"
#include "fuzz_service_host.h"
#include "fuzz_support.h"
#include "services/boot_service.h"
#include "services/transfer_file.h"

using namespace kestrel;
using fuzz::Check;

namespace {

// The code as it must go out: the file's code with every listed word moved by the address, or
// nothing when the file is not a sound boot file.
std::optional<Bytes> ExpectedCode(std::string_view file, unsigned address) {
    auto word = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 2 > file.size()) return std::nullopt;
        return ByteAt(file, at) * 256u + ByteAt(file, at + 1);
    };
    const auto n = word(0);
    if (!n) return std::nullopt;
    const auto codeSum = word(2 + *n);
    if (!codeSum) return std::nullopt;
    Bytes code(file.substr(2, *n));
    unsigned sum = 0;
    for (char c : code) sum += static_cast<unsigned char>(c);
    if (sum % 65536 != *codeSum) return std::nullopt;
    const auto m = word(4 + *n);
    if (!m) return std::nullopt;
    std::vector<unsigned> relocs;
    unsigned rsum = 0;
    for (unsigned i = 0; i < *m; ++i) {
        const auto o = word(6 + *n + 2 * i);
        if (!o) return std::nullopt;
        relocs.push_back(*o);
        rsum += *o;
    }
    const auto relocSum = word(6 + *n + 2 * *m);
    if (!relocSum || rsum % 65536 != *relocSum) return std::nullopt;
    for (unsigned o : relocs) {
        if (o + 2 > code.size()) return std::nullopt;
    }
    for (unsigned o : relocs) {
        const unsigned w = ByteAt(code, o) * 256u + ByteAt(code, o + 1);
        code.replace(o, 2, BytesFromWord(address + w));
    }
    return code;
}

const std::string& Download() {
    static const std::string folder = fuzz::MakeScratchFolder("kestrel-fuzz-boot");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static const char* const kNames[] = {"PROG",   "prog",   "Prog",         "  PROG",
                                         "\\PROG", "C:PROG", "SUB\\..\\PROG"};
    const std::string name = kNames[data[0] % std::size(kNames)];
    const unsigned address = data[1] * 256u + data[2];
    const std::string_view file(reinterpret_cast<const char*>(data + 3), size - 3);
    fuzz::WriteFile(Download() + "/Prog.bin", file);
    ::mkdir((Download() + "/Sub").c_str(), 0755);

    fuzz::FuzzServiceHost host;
    host.download = Download();
    TransferFile unused;
    BootService boot(host, unused);
    // Every message gets one frame; an acknowledgement gets none.
    auto send = [&](int event, const Bytes& payload) {
        const std::size_t before = host.frames.size();
        boot.Handle(event, payload);
        if (fuzz::Tracing()) {
            std::fprintf(stderr, "event %s:", fuzz::Hex(payload).c_str());
            for (std::size_t i = before; i < host.frames.size(); ++i) {
                std::fprintf(stderr, " -> %d %s", host.frames[i].type,
                             fuzz::Hex(host.frames[i].payload).c_str());
            }
            std::fprintf(stderr, "\n");
        }
        Check(host.frames.size() == before + (event == kEventAcked ? 0 : 1),
              "BOOT answers each message with one frame and each acknowledgement with none");
        return event;
    };

    Check(send(kEventStart, name) == kEventStart && host.frames.back().type == kFrameData &&
              host.frames.back().payload.empty(),
          "the request start is answered with an empty DATA");
    const std::optional<Bytes> code = ExpectedCode(file, address);
    const int afterName = send(kEventData, name);
    if (!code) {
        Check(afterName == kEventAbort && host.frames.back().type == kFrameDiscon &&
                  host.frames.back().payload == Bytes(1, static_cast<char>(kReasonNotAllowed)),
              "a damaged boot file gives DISCON 188");
        return 0;
    }
    Check(afterName == kEventData && host.frames.back().type == kFrameData &&
              host.frames.back().payload == BytesFromWord(static_cast<unsigned>(code->size())),
          "the name is answered with the code length");

    Bytes sent;
    unsigned at = address;
    std::size_t blocks = 0;
    for (int event = send(kEventData, BytesFromWord(address)); event != kEventAbort;
         event = send(kEventData, {})) {
        const fuzz::FuzzServiceHost::Frame& f = host.frames.back();
        Check(f.type == kFrameData && sent.size() < code->size() &&
                  f.payload.size() == 2 + std::min<std::size_t>(200, code->size() - sent.size()),
              "a block is an address and the next 200 bytes (all that is left at the end)");
        Check(f.payload.substr(0, 2) == BytesFromWord(at),
              "each block goes 200 bytes after the last");
        Check(++blocks <= code->size() / 200 + 1, "the blocks end");
        sent += f.payload.substr(2);
        at += 200;
        Check(send(kEventAcked, {}) == kEventAcked, "an acknowledgement keeps the request open");
    }
    Check(host.frames.back().type == kFrameDiscon && host.frames.back().payload == Bytes(1, '\0'),
          "the last block is followed by DISCON 0");
    Check(sent == *code, "the code goes out whole and relocated");
    return 0;
}
