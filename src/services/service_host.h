#pragma once
// What the services need of the rest of the program: the engine's SendFrame, somewhere to say
// what they do (the file they work on, the bytes and files they move, the end of a request), the
// settings, and the engine's EXIT/SHUTDOWN flags. The services know no window states and no
// counters: the server turns these events into both.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "link/link_host.h"

namespace kestrel {

// What a request does with its file, as the window shows it; the values are the window states
// the server takes for them.
enum class Activity : int {
    FileAccess = 7,  // FILE: a file open for byte or line access
    Upload = 8,      // a file open for reading, sent to the Organiser
    Downld = 9,      // a file open for writing, received from the Organiser
    SendDir = 10,    // FILE: a folder listing
    SendCode = 12,   // BOOT: boot code
};

// Which way bytes or a file went: Received from the Organiser, or Sent to it.
enum class Direction { Received, Sent };

// The file a request works on, as its service tells it.
struct RequestFile {
    Activity activity = Activity::FileAccess;
    // Received: the file is written on the PC; Sent: it is read from the PC.
    Direction direction = Direction::Sent;
    std::string name;  // as the Organiser gave it
    std::string path;  // on the PC; empty where the name was unusable
    // Its length in bytes where it is known (a file, boot code or sheet sent to the Organiser).
    std::optional<int64_t> size;
};

class ServiceHost : public FrameSender {
  public:
    // A request began to work on a file (the file shown on the display).
    virtual void fileOpened(const RequestFile& file) = 0;
    // The service refused to open the file it was asked for: it sent a DISCON with reason
    // (activity and size mean nothing then).
    virtual void fileRefused(const RequestFile& file, int reason) = 0;
    // count bytes of the file went across (a request's replies count too, with no file open).
    virtual void bytesMoved(Direction direction, int64_t count) = 0;
    // count bytes of a request's own messages went across, not of its file (a SEEK's offset and
    // the position it answers): counted, but no part of the file.
    virtual void requestBytesMoved(Direction direction, int64_t count) = 0;
    // One whole file went across (and counts as a file).
    virtual void fileDone(Direction direction) = 0;
    // The request's work on its file is complete, where no file is counted (FILE's CLOSE or its
    // read to the end, the last block of boot code).
    virtual void fileFinished() = 0;
    // The Organiser closed its file (FTRAN CLOSE): no file is current any more.
    virtual void fileClosed() = 0;
    // The request is over (the dispatcher, after event 0): the window waits for the next one. A
    // file neither done nor finished by then was broken off.
    virtual void requestEnded() = 0;

    virtual int DataFileType() const = 0;
    virtual std::string DownloadPath() const = 0;
    // True: Organiser names may lead outside the download folder (off by default).
    virtual bool AllowOutsidePaths() const = 0;
    // How many numbered backups of a file the Organiser replaces are kept (0: none).
    virtual int KeepVersions() const = 0;
    virtual void requestExit() = 0;
    virtual void requestShutdown() = 0;
    virtual void DebugTrace(const std::string& categories, const std::string& text) = 0;
};

// A service handler: event by reference (write 0 to end the request), data the payload.
class Service {
  public:
    virtual ~Service() = default;
    virtual void Handle(int& event, const Bytes& data) = 0;
};

}  // namespace kestrel
