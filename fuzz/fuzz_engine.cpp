// Fuzzes the link engine on a fake port and the fake clock: any byte stream, delivered in pieces,
// with clock steps, port failures, stops and restarts taken from the input. A small request
// sink answers the payloads it gets as the services would.
//
// Input: a sequence of operations, each a byte op (op % 8) and its arguments:
//   0 n bytes   raw bytes from the Organiser (n bytes follow), then the port ticks
//   1 t         the clock moves t * 20 ms (t >= 128: (t - 128) * 250 ms)
//   2 k s n p   a well-formed frame of type k % 4 (ACK, DISCON, CONNECT, DATA), sequence s % 8 and
//               payload p of n bytes, then the port ticks
//   3 c         the port hands out at most c bytes per read (0: everything)
//   4 h         the device takes no output while h is odd; then the writable tick
//   5 f         the next port call of kind f % 5 fails (write, flush, read, count, read without
//               an error number)
//   6 f         stop the engine, or start it again (f % 3: 1 the open fails, 2 raising DTR fails)
//   7           stray ticks: the port tick, the time-out and the writable tick regardless of state
// The first payload byte of a DATA frame tells the sink what to do (see RequestScript).
//
// Rules checked: every write is exactly one well-formed frame; an ACK carries RecvSeq, DATA
// carries SendSeq, CONNECT and DISCON carry 0, DISCON has exactly one reason byte; a DATA frame
// that reaches the sink was acknowledged with its own sequence number before; the engine's
// states and sequence numbers stay in range; an acknowledgement moves SendSeq on by one from the
// frame acknowledged; Data reaches the sink only when no reply is outstanding and Acked only when
// one is; after a port failure or a stop the port is not used and nothing but Abort is reported;
// the EXIT and SHUTDOWN requests come back from the port tick that made them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "link/frames.h"
#include "link/plp_engine.h"
#include "platform/fake_event_loop.h"

using namespace kestrel;
using fuzz::Check;

namespace {

Error Failure(int32_t number, const char* source) {
    return Error{number, "Input/output error", source};
}

// The Port: input from the fuzzer, every write checked as it is made. A failure it reports
// breaks it until the next open; so does a close.
class FuzzPort final : public Port {
  public:
    enum Fail { None, WriteFail, FlushFail, ReadFail, CountFail, ReadFailNoError };

    const PlpEngine* engine = nullptr;
    Bytes input;
    std::size_t chunk = 0;
    bool hold = false;
    Fail next = None;
    bool failOpen = false;
    bool failDtr = false;
    int8_t lastDataSeq = -1;
    int8_t lastAckSeq = -1;

    Status OpenPort() override {
        if (failOpen) {
            error_ = Error{kErrPortInUse, "Port already open", "CommOpen"};
            return error_;
        }
        open_ = true;
        broken_ = false;
        error_ = {};
        return {};
    }
    void ClosePort() override {
        open_ = false;
        queued_.clear();
    }
    Status Send(const Bytes& frame) override {
        if (fuzz::Tracing()) std::fprintf(stderr, "  write %s\n", fuzz::Hex(frame).c_str());
        Usable("no write after a port failure or a stop");
        CheckFrame(frame);
        if (take(WriteFail)) return fault("CommWrite");
        queued_ += frame;
        if (!hold) queued_.clear();
        return {};
    }
    Result<Bytes> GetInput(int16_t maxCount) override {
        Usable("no read after a port failure or a stop");
        if (take(ReadFail)) return fault("CommRead");
        if (take(ReadFailNoError)) {
            error_ = {};
            return error_;  // a failure that names no error
        }
        std::size_t n = std::min<std::size_t>(input.size(), static_cast<std::size_t>(maxCount));
        if (chunk > 0) n = std::min(n, chunk);
        Bytes out = input.substr(0, n);
        input.erase(0, n);
        return out;
    }
    Result<int16_t> InBufferCount() override {
        Usable("no read after a port failure or a stop");
        if (take(CountFail)) return fault("CommRead");
        return static_cast<int16_t>(std::min<std::size_t>(input.size(), 32767));
    }
    const Error& error() const override { return error_; }
    std::size_t OutBufferCount() const override { return queued_.size(); }
    Status FlushOutput() override {
        Usable("no write after a port failure or a stop");
        if (take(FlushFail)) return fault("CommWrite");
        if (!hold) queued_.clear();
        return {};
    }
    void setCommPort(int16_t) override {}
    int16_t CommPort() const override { return 1; }
    std::string DevicePath() const override { return "/dev/fuzz"; }
    Status setSettings(const std::string&) override { return {}; }
    std::string Settings() const override { return "9600,N,8,1"; }
    Status setPortOpen(bool open) override {
        if (!open) ClosePort();
        return {};
    }
    bool PortOpen() const override { return open_; }
    Status setDTREnable(bool) override {
        if (failDtr) return Failure(5, "CommSetLine");
        return {};
    }
    bool DTREnable() const override { return open_; }
    int fd() const override { return -1; }

  private:
    void Usable(const char* rule) const { Check(open_ && !broken_, rule); }
    bool take(Fail kind) {
        if (next != kind) return false;
        next = None;
        return true;
    }
    // The port fails from here on: its error.
    Error fault(const char* source) {
        error_ = Failure(5, source);
        broken_ = true;
        return error_;
    }
    // One whole frame, its sequence number the engine's counter for its type.
    void CheckFrame(const Bytes& frame) {
        Bytes copy = frame;
        Check(CutFrame(copy) == frame.size() && copy == frame, "every write is exactly one frame");
        FrameFields f;
        Check(ValidateFrame(frame, f) == FrameCheck::Ok, "every frame written is well-formed");
        switch (f.type) {
            case kFrameAck:
                Check(f.seq == engine->RecvSeq(), "an ACK carries RecvSeq");
                Check(f.payload.empty(), "an ACK carries no payload");
                lastAckSeq = static_cast<int8_t>(f.seq);
                break;
            case kFrameData:
                Check(f.seq == engine->SendSeq(), "DATA carries SendSeq");
                lastDataSeq = static_cast<int8_t>(f.seq);
                break;
            case kFrameDiscon:
                Check(f.seq == 0 && f.payload.size() == 1,
                      "a DISCON carries 0 and one reason byte");
                break;
            default:
                Check(f.seq == 0 && (f.payload.empty() || f.payload == "0"), "a CONNECT carries 0");
                break;
        }
    }

    bool open_ = false;
    bool broken_ = false;
    Error error_;
    Bytes queued_;
};

// The owner: after a port failure the engine reports nothing more until it is started again.
class FuzzLinkHost final : public LinkHost {
  public:
    bool comTimer = false;
    bool failed = false;

    void linkConnected() override { Quiet(); }
    void linkDown() override { Quiet(); }
    void linkFailed(const std::string& text) override {
        Quiet();
        Check(text == "Too many send errors!", "the link failure has its text");
    }
    void linkRestored() override { Quiet(); }
    void portFailed(PortFailure, const Error& error) override {
        Quiet();
        Check(error.number() != 0, "a port failure has its error");
        failed = true;
    }
    void setComTimerEnabled(bool on) override { comTimer = on; }

  private:
    void Quiet() const { Check(!failed, "nothing is reported after a port failure"); }
};

// The services as the engine sees them. The first byte of a Data payload says what to answer:
// 0 DATA with the rest, 1 DISCON with the next byte, 2 EXIT requested, 3 SHUTDOWN requested,
// 4 DATA and then (next byte % 4) more DATA frames, one per acknowledgement; else nothing.
class RequestScript final : public RequestSink {
  public:
    PlpEngine* engine = nullptr;
    const FuzzLinkHost* host = nullptr;
    const FuzzPort* port = nullptr;
    bool exitAsked = false;
    bool shutdownAsked = false;
    int dataEvents = 0;
    int8_t ackSeqAtData = -1;  // the last ACK written when the last Data arrived

    void DispatchRequest(int& event, const Bytes& data) override {
        if (event == kEventAbort) {
            outstanding_ = false;
            more_ = 0;
            return;
        }
        Check(!host->failed, "only Abort follows a port failure");
        if (event == kEventAcked) {
            Check(outstanding_, "Acked only while a reply is outstanding");
            Check(engine->SendSeq() == (port->lastDataSeq + 1) % 8,
                  "an ACK moves SendSeq on by one");
            outstanding_ = false;
            if (more_ > 0) {
                --more_;
                Reply("more");
            }
            return;
        }
        Check(event == kEventData, "the engine reports Abort, Data or Acked");
        Check(!outstanding_, "no Data while a reply is outstanding");
        ++dataEvents;
        ackSeqAtData = port->lastAckSeq;
        const uint8_t what = data.empty() ? 255 : ByteAt(data, 0);
        switch (what % 8) {
            case 0:
                Reply(data.substr(1));
                break;
            case 1:
                engine->SendFrame(kFrameDiscon, Bytes(1, data.size() > 1 ? data[1] : '\0'));
                break;
            case 2:
                engine->setExitRequested();
                exitAsked = true;
                break;
            case 3:
                engine->setShutdownRequested();
                shutdownAsked = true;
                break;
            case 4:
                more_ = data.size() > 1 ? ByteAt(data, 1) % 4 : 0;
                Reply(data.substr(std::min<std::size_t>(2, data.size())));
                break;
            default:
                break;
        }
    }

  private:
    void Reply(const Bytes& payload) {
        outstanding_ = true;
        engine->SendFrame(kFrameData, payload);
    }
    bool outstanding_ = false;
    int more_ = 0;
};

struct Rig {
    FakeEventLoop loop;
    std::unique_ptr<Timer> plpTimer = loop.createTimer();
    FuzzPort port;
    FuzzLinkHost host;
    RequestScript script;
    NullTrace trace;
    PlpEngine engine{host, script, trace};

    Rig() {
        port.engine = &engine;
        script.engine = &engine;
        script.host = &host;
        script.port = &port;
        plpTimer->setHandler([this] { engine.PLP_onTimeout(); });
    }

    void Start() {
        host.failed = false;
        const PortResult r = engine.PLP_start(port, *plpTimer);
        if (port.failOpen || port.failDtr) {
            Check(r != PortResult::Free && !engine.running(),
                  "a failed open leaves the engine stopped");
        } else {
            Check(r == PortResult::Free && engine.running(), "a good open starts the engine");
        }
    }

    // The port tick as the server makes it: only while polling is on and bytes wait.
    void PortTicks() {
        for (int i = 0;
             i < 8 && !port.input.empty() && host.comTimer && engine.running() && !host.failed;
             ++i) {
            ComTick();
        }
    }

    void ComTick() {
        const OrganiserRequest result = engine.PLP_onComTimer();
        const OrganiserRequest expected = script.exitAsked       ? OrganiserRequest::Exit
                                          : script.shutdownAsked ? OrganiserRequest::Shutdown
                                                                 : OrganiserRequest::None;
        Check(result == expected, "EXIT and SHUTDOWN come back from the tick that saw them");
        script.exitAsked = script.shutdownAsked = false;
    }

    void CheckState() const {
        Check(engine.LinkState() >= kLinkIdle && engine.LinkState() <= kLinkWaitAck,
              "the link state stays in range");
        Check(engine.SendSeq() <= 7 && engine.RecvSeq() <= 7, "sequence numbers stay 0..7");
        Check(engine.ResendCount() <= kResendsPerFrame, "resends stay within their count");
        Check(engine.RxBuffer().size() <= kMaxPendingFrame + kMaxReadBytes,
              "the receive buffer stays bounded");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Rig rig;
    rig.Start();
    std::size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    auto bytes = [&](std::size_t want) {
        const std::size_t n = std::min(want, size - pos);
        Bytes b(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return b;
    };
    while (pos < size) {
        if (fuzz::Tracing()) {
            std::fprintf(stderr, "op %u %s link %d send %u recv %u\n", data[pos] % 8u,
                         fuzz::Hex(Bytes(reinterpret_cast<const char*>(data + pos + 1),
                                         std::min<std::size_t>(4, size - pos - 1)))
                             .c_str(),
                         rig.engine.LinkState(), rig.engine.SendSeq(), rig.engine.RecvSeq());
        }
        switch (next() % 8) {
            case 0:
                rig.port.input += bytes(next());
                rig.PortTicks();
                break;
            case 1: {
                const uint8_t t = next();
                rig.loop.advance(t < 128 ? t * 20 : (t - 128) * 250, kIdleWaitMs);
                break;
            }
            case 2: {
                static constexpr int kTypes[4] = {kFrameAck, kFrameDiscon, kFrameConnect,
                                                  kFrameData};
                const int type = kTypes[next() % 4];
                const int seq = next() % 8;
                const bool alone = rig.port.input.empty() && rig.engine.RxBuffer().empty();
                const int before = rig.script.dataEvents;
                rig.port.input += BuildFrame(type, seq, bytes(next()));
                rig.PortTicks();
                if (type == kFrameData && alone && rig.script.dataEvents == before + 1) {
                    Check(rig.script.ackSeqAtData == seq,
                          "an accepted DATA frame is acknowledged with its own number first");
                }
                break;
            }
            case 3:
                rig.port.chunk = next();
                break;
            case 4:
                rig.port.hold = next() % 2 == 1;
                if (rig.engine.running() && !rig.host.failed) rig.engine.PLP_flush();
                break;
            case 5:
                rig.port.next = static_cast<FuzzPort::Fail>(1 + next() % 5);
                break;
            case 6: {
                const uint8_t f = next() % 3;
                if (rig.engine.running()) {
                    rig.engine.PLP_stop();
                    Check(!rig.engine.running() && !rig.port.PortOpen(), "a stop closes the port");
                } else {
                    rig.port.failOpen = f == 1;
                    rig.port.failDtr = f == 2;
                    rig.Start();
                    rig.port.failOpen = rig.port.failDtr = false;
                }
                break;
            }
            default:
                rig.ComTick();
                rig.engine.PLP_onTimeout();
                rig.engine.PLP_flush();
                break;
        }
        rig.CheckState();
    }
    if (rig.engine.running()) rig.engine.PLP_stop();
    return 0;
}
