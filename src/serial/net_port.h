#pragma once
// The serial port behind a network bridge: a port number whose map entry is "tcp://HOST:PORT"
// (a raw byte stream) or "rfc2217://HOST:PORT" (Telnet with the COM-PORT-OPTION, see
// telnet_com_port.h). To the link it is a port like the termios one.
//
// Nothing blocks. OpenPort checks the address and the settings and starts the connection (see
// net_connector.h). Unless the system refused the connect at once (OpenPort then fails with its
// error), the port counts as open from there; what is sent meanwhile waits in the queue.
// wantsWritable() is true while connecting, and FlushOutput (or any read) finishes the connection;
// after 5 s it fails with ETIMEDOUT. Reads return data bytes only (the Telnet protocol is answered
// inside), at most 1024 raw bytes' worth per read, so that one GetInput of 1024 takes all
// InBufferCount reported. A connection the far end closes, or that breaks, is a read failure. DTR
// travels over RFC 2217; raw TCP carries no modem line, so there DTR is only stored, without
// complaint.
//
// Errors (number, description, source):
// - 8005, 8018, 8000 as for every port (open twice, not open, settings while open);
// - 8002 "Invalid port number" when the number stands for nothing or for a malformed address;
// - 380 "Invalid port settings" for a settings text that is not a line setting, and when an
//   RFC 2217 server answers a line setting with another value (it cannot run the line so); the
//   description then names the setting;
// - those of reaching the server (net_connector.h): -1 for a name that does not resolve, the
//   errno of a failed connect, ETIMEDOUT after 5 s;
// - ECONNRESET "Connection closed by HOST:PORT" when the far end closes ("CommRead (ReadFile)"),
//   the errno of a failed read or write ("CommRead (ReadFile)", "CommWrite (WriteFile)"), and
//   ETIMEDOUT when the queue moves not at all for the write stall limit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "serial/net_address.h"
#include "serial/net_connector.h"
#include "serial/output_queue.h"
#include "serial/port.h"
#include "serial/port_map.h"
#include "serial/telnet_com_port.h"

namespace kestrel {

class NetPort final : public Port {
  public:
    static constexpr int kConnectLimitMs = NetConnector::kConnectLimitMs;
    // An RFC 2217 server negotiates as soon as it accepts: silence for this long after the
    // connection means the address serves a raw stream.
    static constexpr int kTelnetAnswerMs = 5000;

    // map: must outlive the port. nowMs: a monotonic clock in milliseconds (the steady clock
    // when empty). resolve: must be safe to call from another thread.
    explicit NetPort(const PortMap& map, std::function<int64_t()> nowMs = {},
                     NetResolver resolve = ResolveWithGetaddrinfo);
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    Status OpenPort() override;
    void ClosePort() override;
    Status Send(const Bytes& data) override;
    Result<Bytes> GetInput(int16_t maxCount) override;
    Result<int16_t> InBufferCount() override;
    const Error& error() const override { return error_; }
    std::size_t OutBufferCount() const override { return outQueue_.size(); }
    Status FlushOutput() override;
    bool wantsWritable() const override;

    void setCommPort(int16_t port) override { port_ = port; }
    int16_t CommPort() const override { return port_; }
    std::string DevicePath() const override;
    // Whether the bridge takes connections, asked without waiting: each call moves a trial
    // connection on (started by the first call, closed again once through), so the answer is
    // false until one got through. True while the port is open.
    bool DevicePresent() override;
    // Once per address: an rfc2217:// bridge that sent no Telnet command for kTelnetAnswerMs
    // after connecting does not speak RFC 2217 (tcp:// is suggested).
    std::string TakeNotice() override;
    Status setSettings(const std::string& settings) override;
    std::string Settings() const override { return settings_; }
    bool PortOpen() const override { return portOpen_; }
    bool Connected() const override { return connected(); }
    Status setDTREnable(bool on) override;
    bool DTREnable() const override { return dtr_; }
    // The socket; while a name is being resolved, a descriptor that turns readable when the
    // answer is there. -1 when closed.
    int fd() const override;

    // True from the finished connect until the port closes or fails.
    bool connected() const { return state_ == State::Connected; }
    void setWriteStallLimitMs(int ms) { writeStallMs_ = ms > 0 ? ms : 1; }

  private:
    enum class State { Closed, Connecting, Connected, Failed };

    // Moves the connect on; false once the port has failed (error_ tells why).
    bool advance();
    void established();
    // Reads once from the socket into inData_; false once the port has failed.
    bool pump();
    // Writes what the socket takes of the queue; false once the port has failed.
    bool writeQueue();
    // advance() and writeQueue() for Send and FlushOutput, with the current error set.
    bool flush();
    void queue(const Bytes& wire);
    void fail(Error error);
    bool failedNow();
    int64_t now() const;
    void reset();

    const PortMap* map_;
    std::function<int64_t()> nowMs_;

    int16_t port_ = 1;
    std::string settings_ = "9600,N,8,1";
    bool portOpen_ = false;
    bool dtr_ = true;
    int writeStallMs_ = 1000;
    Error error_;

    State state_ = State::Closed;
    NetAddress address_;
    std::optional<TelnetComPort> telnet_;
    NetConnector connector_;
    NetConnector presence_;  // DevicePresent's trial connection
    std::optional<NetAddress> presenceAddress_;
    UniqueFd socket_;
    int64_t connectedMs_ = 0;
    std::string silenceTold_;  // the address whose Telnet silence was reported
    OutputQueue outQueue_;  // bytes for the wire (data escaped, protocol answers), not yet written
    Bytes inData_;          // data bytes read, not yet taken
    std::optional<Error> failure_;
};

}  // namespace kestrel
