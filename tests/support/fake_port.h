#pragma once
// A Port for engine tests: scripted input, recorded output, failure injection. Behaves like
// myComm where the engine can tell: Send and GetInput refuse a closed port with 8018, and output
// the "device" does not take yet stays queued until FlushOutput.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/port.h"

namespace kestrel::test {

// The number a failure is injected with: an errno value or one of Kestrel's codes (0: none), for
// tables that mix the two.
struct FailNumber {
    FailNumber(int errnoValue) : errnum(errnoValue) {}        // NOLINT: a table's plain number
    FailNumber(ErrorCode kestrelCode) : code(kestrelCode) {}  // NOLINT
    bool none() const { return !code && errnum == 0; }
    Error error(std::string description, std::string source) const {
        return code ? Error{*code, std::move(description), std::move(source)}
                    : Error{errnum, std::move(description), std::move(source)};
    }
    // Whether error carries this number, of the same kind.
    bool in(const Error& e) const { return code ? e.code == code : !e.code && e.errnum == errnum; }
    int32_t errnum = 0;
    std::optional<ErrorCode> code;
};

class FakePort final : public Port {
  public:
    // Input the "Organiser" sends; delivered by GetInput in arrival order.
    void feed(const Bytes& bytes) { input_ += bytes; }
    std::size_t pendingInput() const { return input_.size(); }
    // At most n bytes per GetInput (0: up to the caller's maximum).
    void setReadChunk(std::size_t n) { readChunk_ = n; }
    // Every successful Send the device took, in order (held output once it is taken).
    const std::vector<Bytes>& writes() const { return writes_; }
    // While held, the device takes nothing: sent bytes stay queued (OutBufferCount) until the
    // hold ends and FlushOutput runs.
    void holdOutput(bool on) { hold_ = on; }
    // The device on the line: what it answers to the bytes it was sent becomes input.
    void setResponder(std::function<Bytes(const Bytes& written)> responder) {
        responder_ = std::move(responder);
    }
    // The writes made since the last call.
    std::vector<Bytes> takeWrites();

    // Failure injection.
    // OpenPort fails from now on (number 0: no longer).
    void failOpen(FailNumber number, std::string description);
    void failDTR(FailNumber number, std::string description);
    // Send fails (from now on, or only for the next `times` writes when times > 0).
    void failWrites(FailNumber number, std::string description, int times = 0);
    // FlushOutput fails from now on (a line that took nothing for the stall limit).
    void failFlush(FailNumber number, std::string description);
    // GetInput fails from now on.
    void failReads(FailNumber number, std::string description);
    // InBufferCount reports -1 from now on (number 0: no longer); source: the failing step
    // (a network port that never connected fails in "CommOpen (connect)").
    void failCount(FailNumber number, std::string description,
                   std::string source = "CommRead (InBufferCount)");
    // GetInput fails once `bytes` more bytes have been delivered.
    void failReadsAfter(std::size_t bytes, FailNumber number, std::string description);
    // XORs `mask` into the input byte at absolute input offset `offset` (counted over all bytes
    // ever fed) when it is delivered.
    void flipBit(std::size_t offset, uint8_t mask) { flips_.push_back({offset, mask}); }

    // Calls of Send/GetInput/InBufferCount made while the port was closed.
    int callsWhileClosed() const { return callsWhileClosed_; }
    int openCount() const { return openCount_; }

    Status OpenPort() override;
    void ClosePort() override;
    Status Send(const Bytes& data) override;
    Result<Bytes> GetInput(int16_t maxCount) override;
    Result<int16_t> InBufferCount() override;
    const Error& error() const override { return error_; }
    std::size_t OutBufferCount() const override { return queued_.size(); }
    Status FlushOutput() override;

    void setCommPort(int16_t port) override { commPort_ = port; }
    int16_t CommPort() const override { return commPort_; }
    std::string DevicePath() const override {
        return devicePath_.empty() ? "/dev/fake" + std::to_string(commPort_) : devicePath_;
    }
    void setDevicePath(std::string path) { devicePath_ = std::move(path); }
    Status setSettings(const std::string& settings) override;
    std::string Settings() const override { return settings_; }
    Status setPortOpen(bool open) override;
    bool PortOpen() const override { return open_; }
    // An open port carries bytes unless told otherwise (a bridge still connecting).
    bool Connected() const override { return open_ && connected_; }
    void setConnected(bool on) { connected_ = on; }
    Status setDTREnable(bool on) override;
    bool DTREnable() const override { return dtr_; }
    int fd() const override { return -1; }

  private:
    struct Flip {
        std::size_t offset;
        uint8_t mask;
    };
    struct Failure {
        bool on = false;
        Error error;
    };
    Error fail(const Failure& f);
    Error closedCall();

    Bytes input_;
    std::size_t delivered_ = 0;
    std::size_t readChunk_ = 0;
    std::vector<Bytes> writes_;
    std::size_t taken_ = 0;
    std::vector<Flip> flips_;
    Failure openFail_, dtrFail_, writeFail_, readFail_, countFail_, flushFail_;
    std::string devicePath_;
    bool hold_ = false;
    Bytes queued_;
    std::function<Bytes(const Bytes&)> responder_;
    void taken(const Bytes& data);
    int writeFailTimes_ = 0;
    bool readFailArmed_ = false;
    std::size_t readFailAt_ = 0;
    Error readFailAfter_;
    Error error_;
    int16_t commPort_ = 1;
    std::string settings_ = "9600,N,8,1";
    bool open_ = false;
    bool connected_ = true;
    bool dtr_ = true;
    int callsWhileClosed_ = 0;
    int openCount_ = 0;
};

}  // namespace kestrel::test
