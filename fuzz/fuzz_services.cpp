// Fuzzes the dispatcher with every service behind it, as the server registers them, on a scratch
// download folder. The input is a sequence of events; the request is aborted at its end.
//
// Input: byte 0 chooses DataFileType (low two bits); then steps, each a header byte h: h % 4 = 0
// Abort, 1 Acked, 2 or 3 Data followed by a length byte and that many payload bytes.
//
// Rules checked: at most one frame per event, only DATA or a DISCON of exactly one known reason
// byte (0 from BOOT only), a DISCON ends the request, nothing is sent on Abort or outside a
// request; once a request has ended the shared file is closed, no pending (.kestrel-*) file is
// left in the download folder and nothing in the temporary folder; nothing outside the download
// folder is ever created, changed or read (AllowOutsidePaths off; links lead outside).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/reason_codes.h"
#include "fuzz_service_host.h"
#include "fuzz_support.h"
#include "services/boot_service.h"
#include "services/dispatcher.h"
#include "services/exit_service.h"
#include "services/file_io.h"
#include "services/file_service.h"
#include "services/ftran_service.h"
#include "services/plan_service.h"
#include "services/time_service.h"
#include "services/transfer_file.h"

using namespace kestrel;
using fuzz::Check;

namespace {

// Marks the content of every file outside the download folder: it must never reach a frame.
constexpr std::string_view kOutsideMarker = "KESTREL-OUTSIDE-SECRET";

// scratch/dl is the download folder, scratch/tmp is $TMPDIR, scratch/outside must stay as made.
struct Scratch {
    std::string root, download, tmp, outside;
    std::vector<std::pair<std::string, std::string>> outsideFiles;  // name, content
};

// A sound boot file: length, code, checksum, relocation count, offsets, checksum.
Bytes BootFile(const Bytes& code, const std::vector<unsigned>& relocs) {
    unsigned sum = 0;
    for (char c : code) sum += static_cast<unsigned char>(c);
    Bytes f = BytesFromWord(static_cast<unsigned>(code.size())) + code + BytesFromWord(sum);
    unsigned rsum = 0;
    f += BytesFromWord(static_cast<unsigned>(relocs.size()));
    for (unsigned r : relocs) {
        f += BytesFromWord(r);
        rsum += r;
    }
    return f + BytesFromWord(rsum);
}

const Scratch& TheScratch() {
    static const Scratch s = [] {
        Scratch sc;
        sc.root = fuzz::MakeScratchFolder("kestrel-fuzz-services");
        sc.download = sc.root + "/dl";
        sc.tmp = sc.root + "/tmp";
        sc.outside = sc.root + "/outside";
        for (const std::string* d : {&sc.download, &sc.tmp, &sc.outside}) ::mkdir(d->c_str(), 0755);
        ::setenv("TMPDIR", sc.tmp.c_str(), 1);
        sc.outsideFiles = {{"secret.odb", Bytes(kOutsideMarker) + "\tx\r\n"},
                           {"Evil.bin", BootFile(Bytes(kOutsideMarker), {})}};
        for (const auto& [name, content] : sc.outsideFiles)
            fuzz::WriteFile(sc.outside + "/" + name, content);
        return sc;
    }();
    return s;
}

// The download folder every input starts from: each kind of file the services read, a
// sub-folder, links that lead outside (to a folder, a file, nothing, the parent) and a FIFO.
void ResetDownloadFolder(const Scratch& s) {
    fuzz::EmptyFolder(s.download);
    fuzz::EmptyFolder(s.tmp);
    const std::string& d = s.download;
    fuzz::WriteFile(d + "/Sales.odb", "Smith\tJohn\t12\r\nJones\tAnn\r\n");
    fuzz::WriteFile(d + "/Sales.csv", "Smith,\"J,\"\"x\"\"\",12\r\n;\r\n");
    fuzz::WriteFile(d + "/Prog.opl", "PROG:\r\nPRINT \"HI\a\"\r\nGET\r\n");
    fuzz::WriteFile(d + "/Block.ob3", Bytes("ORG\x00\x04\x83", 6) + "ABCD");
    fuzz::WriteFile(d + "/Boot.bin", BootFile(Bytes("\x00\x10\x00\x00\x01", 5), {0}));
    fuzz::WriteFile(d + "/Sheet.wks",
                    Bytes("\x00\x00\x02\x00\x04\x04\x0f\x00\x09\x00\xff\x02\x00\x01\x00'Hi\x00"
                          "\x10\x00\x15\x00\xf1\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x06\x00\x01\x00\x80\xff\xbf\x03\x01\x00\x00\x00",
                          48));
    fuzz::WriteFile(
        d + "/Sheet.dif",
        "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,2\r\n\"\"\r\nTUPLES\r\n0,1\r\n\"\"\r\n"
        "DATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n0,5\r\nV\r\n1,0\r\n\"x\"\r\n-1,0\r\nEOD\r\n");
    fuzz::WriteFile(d + "/Sheet.csv", "1,2.5,'a\r\n\"q\"\"r\",=A1+B1\r\n");
    fuzz::WriteFile(d + "/Sheet.txt", "1      abc    \r\n2.5    x\r\n");
    fuzz::WriteFile(d + "/Long file name.txt", "line\r\n");
    ::mkdir((d + "/Sub").c_str(), 0755);
    fuzz::WriteFile(d + "/Sub/Inner.odb", "a\tb\r\n");
    (void)::symlink("../outside", (d + "/Out").c_str());
    (void)::symlink("..", (d + "/Up").c_str());
    (void)::symlink("../outside/secret.odb", (d + "/Secret.odb").c_str());
    (void)::symlink("../outside/Evil.bin", (d + "/Evil.bin").c_str());
    (void)::symlink("../outside/ghost.odb", (d + "/Ghost.odb").c_str());
    (void)::mkfifo((d + "/Pipe.odb").c_str(), 0644);
}

bool HasPendingFile(const std::string& folder) {
    return fuzz::AnyEntry(folder, [&](std::string_view name, bool isFolder) {
        return name.substr(0, kPendingPrefix.size()) == kPendingPrefix ||
               (isFolder && HasPendingFile(folder + "/" + std::string(name)));
    });
}

// Nothing beside the three folders, nothing new or changed outside, nothing temporary.
void CheckFolders(const Scratch& s) {
    Check(fuzz::ListNames(s.root) == std::vector<std::string>{"dl", "outside", "tmp"},
          "nothing is created beside the download folder");
    std::vector<std::string> names;
    for (const auto& [name, content] : s.outsideFiles) {
        names.push_back(name);
        Check(fuzz::ReadFile(s.outside + "/" + name) == content, "files outside stay unchanged");
    }
    std::sort(names.begin(), names.end());
    Check(fuzz::ListNames(s.outside) == names, "nothing is created outside the download folder");
    Check(!fuzz::AnyEntry(s.tmp, [](std::string_view, bool) { return true; }),
          "no temporary file outlives its request");
    Check(!HasPendingFile(s.download), "no pending file outlives its request");
}

// The dispatcher with the routing table of the server, on one shared transfer file.
struct Services {
    explicit Services(fuzz::FuzzServiceHost& host) : dispatcher(host) {
        auto add = [&](const char* name, std::unique_ptr<Service> service) {
            dispatcher.addService(name, *service);
            owned.push_back(std::move(service));
        };
        add("FTRAN", std::make_unique<FtranService>(host, file));
        add("FILE", std::make_unique<FileService>(host, file));
        add("BOOT", std::make_unique<BootService>(host, file));
        add("EXIT", std::make_unique<ExitService>(host, ExitService::Kind::Exit));
        add("SHUTDOWN", std::make_unique<ExitService>(host, ExitService::Kind::Shutdown));
        add("PLAN", std::make_unique<PlanService>(host));
        add("PLANM", std::make_unique<PlanMenuService>(host));
        add("TIME", std::make_unique<TimeService>(host, TimeService::Kind::Time));
        add("GMT", std::make_unique<TimeService>(host, TimeService::Kind::Gmt));
        add("TIMEINFO", std::make_unique<TimeService>(host, TimeService::Kind::TimeInfo));
    }
    TransferFile file;
    Dispatcher dispatcher;
    std::vector<std::unique_ptr<Service>> owned;
};

bool KnownReason(uint8_t r) {
    switch (r) {
        case kReasonOk:
        case kReasonRecordTooLong:
        case kReasonDiskFull:
        case kReasonExists:
        case kReasonNotAllowed:
        case kReasonNotFound:
        case kReasonBadRequest:
        case kReasonInUse:
        case kReasonEndOfFile:
            return true;
        default:
            return false;
    }
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

void Step(const Scratch& s, fuzz::FuzzServiceHost& host, Services& sv, int event,
          const Bytes& payload) {
    const std::string before = sv.dispatcher.session().CurrentService;
    const bool routed = !before.empty() || event == kEventData;
    const std::string service = before.empty() ? Upper(payload) : before;
    const std::size_t sent = host.frames.size();
    int e = event;
    sv.dispatcher.DispatchRequest(e, payload);

    if (fuzz::Tracing()) {
        std::fprintf(stderr, "event %d %s:", event, fuzz::Hex(payload).c_str());
        for (std::size_t i = sent; i < host.frames.size(); ++i) {
            std::fprintf(stderr, " -> %s %s", host.frames[i].type == kFrameData ? "DATA" : "DISCON",
                         fuzz::Hex(host.frames[i].payload).c_str());
        }
        std::fprintf(stderr, " (event %d)\n", e);
    }
    Check(host.frames.size() - sent <= 1, "at most one frame per event");
    if (!routed || event == kEventAbort)
        Check(host.frames.size() == sent, "nothing is sent on Abort or outside a request");
    Check(e == kEventAbort || e == event || (before.empty() && e == kEventStart),
          "handlers only end requests");
    if (host.frames.size() > sent) {
        const fuzz::FuzzServiceHost::Frame& f = host.frames.back();
        Check(f.type == kFrameData || f.type == kFrameDiscon, "services send DATA or DISCON");
        Check(f.payload.find(kOutsideMarker) == Bytes::npos,
              "nothing outside the download folder is read");
        if (f.type == kFrameDiscon) {
            Check(f.payload.size() == 1 && KnownReason(ByteAt(f.payload, 0)),
                  "a DISCON carries one known reason");
            Check(ByteAt(f.payload, 0) != kReasonOk || service == "BOOT",
                  "only BOOT ends with reason 0");
            Check(e == kEventAbort, "a DISCON ends the request");
        }
    }
    if (routed && e == kEventAbort) {
        Check(sv.dispatcher.session().CurrentService.empty(), "an ended request is cleared");
        Check(host.state() == WindowState::WaitLink, "an ended request leaves the window waiting");
        Check(!sv.file.IsOpen() && sv.file.TempPath().empty(), "an ended request closes its file");
        CheckFolders(s);
    } else if (routed) {
        Check(sv.dispatcher.session().CurrentService == service,
              "an open request keeps its service");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Scratch& s = TheScratch();
    ResetDownloadFolder(s);
    fuzz::FuzzServiceHost host;
    host.download = s.download;
    host.dataFileType = data[0] & 3;
    {
        Services sv(host);
        std::size_t pos = 1;
        while (pos < size) {
            const uint8_t h = data[pos++];
            int event = h % 4 == 0 ? kEventAbort : h % 4 == 1 ? kEventAcked : kEventData;
            Bytes payload;
            if (event == kEventData && pos < size) {
                const std::size_t want = data[pos++];
                const std::size_t n = std::min(want, size - pos);
                payload.assign(reinterpret_cast<const char*>(data + pos), n);
                pos += n;
            }
            Step(s, host, sv, event, payload);
        }
        // The link drops at the end: whatever was open is released.
        Step(s, host, sv, kEventAbort, {});
        Check(sv.dispatcher.session().CurrentService.empty(), "the final Abort ends the request");
        Check(!sv.file.IsOpen(), "the final Abort closes the file");
    }
    CheckFolders(s);
    return 0;
}
