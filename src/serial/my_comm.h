#pragma once
// The serial port on a termios device. Port numbers become device paths through a PortMap. Opening
// is exclusive (flock and TIOCEXCL), so two programs never share a line; the device's own settings
// come back when it is closed. Reads take what is waiting and never block. A device that goes away
// while open (USB adapter pulled, far end of a pseudo-terminal closed) is reported as an error,
// never as "no bytes waiting".
//
// Writes never wait: what the device does not take at once stays queued until FlushOutput finds
// room, and a queue the device takes nothing from for the write stall limit fails with ETIMEDOUT.
//
// At open the device is asked for low latency (low_latency.h), undone at close; what was set is
// the OpenNote. The USB adapter behind the device (usb_adapter.h) is remembered, so that after a
// loss only that adapter counts as back: another one at the same path is a DeviceMismatch.
//
// Errors: see the kErr codes of serial/port.h. Any other failure carries the errno of the failing
// step, with its text and the step ("CommOpen (SetCommState)"). Read and write failures append "
// COMM Error Flags = " and the descriptor's error bits from poll() in hexadecimal (POLLERR 8,
// POLLHUP 10, POLLNVAL 20), 0 when none is set. A device the user may not open (EACCES, EPERM)
// gives the errno with a description of what to do: the folder on the way the user may not enter,
// else the group to join where the device's group may open it, else that only its owner may; a file
// that is no terminal gives ENOTTY with "Not a serial device".
#include <termios.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "serial/low_latency.h"
#include "serial/output_queue.h"
#include "serial/port.h"
#include "serial/port_map.h"
#include "serial/usb_adapter.h"

namespace kestrel {

class myComm final : public Port {
  public:
    // map: must outlive the port; it is consulted at every open. nowMs: a monotonic clock in
    // milliseconds for the write stall limit (the steady clock when empty).
    explicit myComm(const PortMap& map, std::function<int64_t()> nowMs = {});
    ~myComm() override;
    myComm(const myComm&) = delete;
    myComm& operator=(const myComm&) = delete;

    Status OpenPort() override;
    // Leaves the last error as it was, so that a caller can still read why the port failed
    // after closing it.
    void ClosePort() override;
    Status Send(const Bytes& data) override;
    Result<Bytes> GetInput(int16_t maxCount) override;
    Result<int16_t> InBufferCount() override;
    const Error& error() const override { return error_; }
    std::size_t OutBufferCount() const override { return outQueue_.size(); }
    Status FlushOutput() override;

    void setCommPort(int16_t port) override { port_ = port; }
    int16_t CommPort() const override { return port_; }
    std::string DevicePath() const override;
    // The path is there, and it is no other USB adapter than the one opened last at that path.
    bool DevicePresent() override;
    std::string DeviceMismatch() const override { return mismatch_; }
    std::string OpenNote() const override { return openNote_; }
    Status setSettings(const std::string& settings) override;
    std::string Settings() const override { return settings_; }
    bool PortOpen() const override { return portOpen_; }
    Status setDTREnable(bool on) override;
    bool DTREnable() const override { return dtr_; }
    int fd() const override { return deviceOpen_ ? fd_ : -1; }

    // How long queued output may wait for the line to take one more byte before the write fails
    // with ETIMEDOUT (1000 ms by default, the time one byte may take on the slowest line).
    void setWriteStallLimitMs(int ms) { writeStallMs_ = ms > 0 ? ms : 1; }
    // Where sysfs is (a fake tree in tests).
    void setSysfsRoot(std::string root) { sysfsRoot_ = std::move(root); }
    // The USB adapter found at the last successful open; none for other devices.
    const std::optional<UsbAdapter>& adapter() const { return adapter_; }
    // True when the last open lowered the adapter's latency timer (or found it low).
    bool latencyTimerLowered() const { return lowLatency_.timerLowered(); }

  private:
    // The inner operations; each records its failure in error_ itself.
    int CommOpen(const std::string& device, const std::string& settings);
    int CommClose();
    int CommRead(Bytes& data, int maxCount);
    // Writes what the device takes of the queue; 0, or -1 with the last error recorded.
    int CommWrite();
    // Raises or drops DTR; 0 or the errno recorded.
    int CommSetDTR(bool state);

    // Bytes waiting at the device, or -1 with the last error recorded under source.
    int waitingCount(const char* source);
    int64_t now() const;
    void recordErrno(int err, const char* source, bool withFlags = false);
    void recordError(int number, std::string source, std::string message);
    // Records one of the fixed failures and returns it.
    Error fail(ErrorCode code, std::string description, std::string source);
    void releaseDevice();

    const PortMap* map_;
    std::function<int64_t()> nowMs_;

    int16_t port_ = 1;
    std::string settings_ = "9600,N,8,1";
    bool portOpen_ = false;
    bool dtr_ = true;
    int writeStallMs_ = 1000;

    // What kind of failure the last CommOpen met, to choose the number OpenPort reports.
    enum class OpenFault { None, Missing, Busy, BadSettings, Other };
    OpenFault openFault_ = OpenFault::None;
    Error error_;  // the one record of the last failure, number 0 after a success

    int fd_ = -1;
    bool deviceOpen_ = false;
    bool exclusive_ = false;  // TIOCEXCL set by us, to be undone before close
    termios saved_{};
    bool savedValid_ = false;
    std::string devicePath_;
    Bytes pending_;         // bytes taken from the device while probing for a hang-up
    OutputQueue outQueue_;  // sent, not yet taken by the device

    std::string sysfsRoot_ = kSysfsRoot;
    LowLatency lowLatency_;
    std::string openNote_;
    std::optional<UsbAdapter> adapter_;  // behind the device of the last successful open
    std::string adapterPath_;            // the path it was opened by
    std::string mismatch_;
};

}  // namespace kestrel
