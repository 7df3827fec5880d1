#include "app/port_probe.h"

#include <poll.h>

namespace kestrel {

namespace {

constexpr int kProbeSliceMs = 10;
constexpr int kProbeSlices = 25;  // 0.25 s for the modem to answer, from when the probe went out
// How long the line may take to take the probe: a network bridge connects first.
constexpr int kProbeSendSlices = 100;

void PollPortFor(Port& port, int ms) {
    const int fd = port.fd();
    if (fd < 0) {
        poll(nullptr, 0, ms);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, ms);
}

}  // namespace

PortResult checkPort(Port& port, int16_t thePort, int chkMode, bool dontTestModem,
                     const ProbeWait& wait) {
    const bool probe = (chkMode & 2) != 0 || !dontTestModem;
    port.setCommPort(thePort);
    (void)port.setDTREnable(false);  // only stored while the port is closed
    if (Status opened = port.OpenPort(); !opened) {
        return PortResultOfOpenError(opened.error());
    }
    PortResult result = PortResult::Free;
    if (probe) {
        if (!port.Send("AT\r")) {
            port.ClosePort();
            return PortResult::Error;
        }
        Bytes answer;
        int sendSlices = 0;
        for (int slice = 0; slice <= kProbeSlices;) {
            // A line that takes the probe slowly still gets it; one that takes nothing fails.
            if (port.OutBufferCount() > 0 && !port.FlushOutput()) {
                port.ClosePort();
                return PortResult::Error;
            }
            Result<Bytes> got = port.GetInput(1024);
            if (!got) {
                port.ClosePort();
                return PortResult::Error;
            }
            answer += *got;
            if (answer.rfind("AT", 0) == 0 ||
                answer.substr(0, 10).find("OK") != std::string::npos) {
                result = PortResult::Modem;
                break;
            }
            if (!answer.empty()) {
                result = PortResult::Device;
                break;
            }
            if (port.OutBufferCount() == 0) {
                ++slice;
            } else if (++sendSlices > kProbeSendSlices) {
                port.ClosePort();
                return PortResult::Error;
            }
            if (slice <= kProbeSlices) {
                if (wait) {
                    wait(port, kProbeSliceMs);
                } else {
                    PollPortFor(port, kProbeSliceMs);
                }
            }
        }
    }
    (void)port.setPortOpen(false);
    return result;
}

}  // namespace kestrel
