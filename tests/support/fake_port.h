#pragma once
// A Port for engine tests: scripted input, recorded output, failure injection. Behaves like
// myComm where the engine can tell: Send and GetInput refuse a closed port with 8018.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/port.h"

namespace kestrel::test {

class FakePort final : public Port {
  public:
    // Input the "Organiser" sends; delivered by GetInput in arrival order.
    void feed(const Bytes& bytes) { input_ += bytes; }
    std::size_t pendingInput() const { return input_.size(); }
    // At most n bytes per GetInput (0: up to the caller's maximum).
    void setReadChunk(std::size_t n) { readChunk_ = n; }
    // Every successful Send, in order.
    const std::vector<Bytes>& writes() const { return writes_; }
    // The writes made since the last call.
    std::vector<Bytes> takeWrites();

    // Failure injection.
    void failOpen(int32_t number, std::string description);
    void failDTR(int32_t number, std::string description);
    // Send fails (from now on, or only for the next `times` writes when times > 0).
    void failWrites(int32_t number, std::string description, int times = 0);
    // GetInput fails from now on.
    void failReads(int32_t number, std::string description);
    // InBufferCount reports -1 from now on.
    void failCount(int32_t number, std::string description);
    // GetInput fails once `bytes` more bytes have been delivered.
    void failReadsAfter(std::size_t bytes, int32_t number, std::string description);
    // XORs `mask` into the input byte at absolute input offset `offset` (counted over all bytes
    // ever fed) when it is delivered.
    void flipBit(std::size_t offset, uint8_t mask) { flips_.push_back({offset, mask}); }

    // Called inside Send and GetInput, as myComm lets pending events run there.
    std::function<void()> onSend;
    std::function<void()> onRead;

    // Calls of Send/GetInput/InBufferCount made while the port was closed.
    int callsWhileClosed() const { return callsWhileClosed_; }
    int openCount() const { return openCount_; }

    bool OpenPort() override;
    bool ClosePort() override;
    bool Send(const Bytes& data) override;
    bool GetInput(Bytes& data, int16_t maxCount) override;
    int16_t InBufferCount() override;
    const PortError& error() const override { return error_; }

    void setCommPort(int16_t port) override { commPort_ = port; }
    int16_t CommPort() const override { return commPort_; }
    PortError setSettings(const std::string& settings) override;
    std::string Settings() const override { return settings_; }
    PortError setPortOpen(bool open) override;
    bool PortOpen() const override { return open_; }
    PortError setDTREnable(bool on) override;
    bool DTREnable() const override { return dtr_; }
    PortError setRTSEnable(bool on) override {
        rts_ = on;
        return {};
    }
    bool RTSEnable() const override { return rts_; }
    PortError DSRHolding(bool& on) override {
        on = open_;
        return {};
    }
    PortError CTSHolding(bool& on) override {
        on = open_;
        return {};
    }
    int fd() const override { return -1; }

  private:
    struct Flip {
        std::size_t offset;
        uint8_t mask;
    };
    struct Failure {
        bool on = false;
        PortError error;
    };
    bool fail(const Failure& f);
    bool closedCall();

    Bytes input_;
    std::size_t delivered_ = 0;
    std::size_t readChunk_ = 0;
    std::vector<Bytes> writes_;
    std::size_t taken_ = 0;
    std::vector<Flip> flips_;
    Failure openFail_, dtrFail_, writeFail_, readFail_, countFail_;
    int writeFailTimes_ = 0;
    bool readFailArmed_ = false;
    std::size_t readFailAt_ = 0;
    PortError readFailAfter_;
    PortError error_;
    int16_t commPort_ = 1;
    std::string settings_ = "9600,N,8,1";
    bool open_ = false;
    bool dtr_ = true;
    bool rts_ = false;
    int callsWhileClosed_ = 0;
    int openCount_ = 0;
};

}  // namespace kestrel::test
