#pragma once
// What the services need of the rest of the program: the engine's SendFrame, the window's
// state, current file and counters, the settings, and the engine's EXIT/SHUTDOWN flags.
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "link/link_host.h"

namespace kestrel {

class ServiceHost : public FrameSender {
public:
    virtual int state() const = 0;
    virtual void setState(int newState) = 0;
    virtual void setCurrentFile(const std::string& path) = 0;
    // mode 1 bytes received, 2 bytes sent, 3 files received, 4 files sent, 0 reset all.
    virtual void SetStats(int mode, int count) = 0;
    virtual int DataFileType() const = 0;
    virtual std::string DownloadPath() const = 0;
    // True: Organiser names may lead outside the download folder (off by default).
    virtual bool AllowOutsidePaths() const = 0;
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
