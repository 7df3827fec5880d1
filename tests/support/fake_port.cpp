#include "support/fake_port.h"

#include <algorithm>
#include <utility>

namespace kestrel::test {

namespace {
Error Err(const FailNumber& number, std::string description, std::string source) {
    return number.error(std::move(description), std::move(source));
}
}  // namespace

std::vector<Bytes> FakePort::takeWrites() {
    std::vector<Bytes> out(writes_.begin() + static_cast<std::ptrdiff_t>(taken_), writes_.end());
    taken_ = writes_.size();
    return out;
}

void FakePort::failOpen(FailNumber number, std::string description) {
    openFail_ = {!number.none(), Err(number, std::move(description), "CommOpen (CreateFile)")};
}
void FakePort::failDTR(FailNumber number, std::string description) {
    dtrFail_ = {true, Err(number, std::move(description), "CommSetLine (EscapeCommFunction)")};
}
void FakePort::failWrites(FailNumber number, std::string description, int times) {
    writeFail_ = {true, Err(number, std::move(description), "CommWrite (WriteFile)")};
    writeFailTimes_ = times;
}
void FakePort::failFlush(FailNumber number, std::string description) {
    flushFail_ = {true, Err(number, std::move(description), "CommWrite (WriteFile)")};
}
void FakePort::failReads(FailNumber number, std::string description) {
    readFail_ = {true, Err(number, std::move(description), "CommRead (ReadFile)")};
}
void FakePort::failCount(FailNumber number, std::string description, std::string source) {
    countFail_ = {!number.none(), Err(number, std::move(description), std::move(source))};
}
void FakePort::failReadsAfter(std::size_t bytes, FailNumber number, std::string description) {
    readFailArmed_ = true;
    readFailAt_ = delivered_ + bytes;
    readFailAfter_ = Err(number, std::move(description), "CommRead (ReadFile)");
}

Error FakePort::fail(const Failure& f) {
    error_ = f.error;
    return error_;
}

Error FakePort::closedCall() {
    ++callsWhileClosed_;
    error_ = Err(kErrPortNotOpen, "Port not open", "");
    return error_;
}

Status FakePort::OpenPort() {
    if (open_) {
        error_ = Err(kErrPortInUse, "Port already open", "");
        return error_;
    }
    if (openFail_.on) return fail(openFail_);
    error_ = {};
    open_ = true;
    ++openCount_;
    return {};
}

void FakePort::ClosePort() {
    open_ = false;
    queued_.clear();
}

Status FakePort::FlushOutput() {
    if (!open_) return closedCall();
    if (flushFail_.on) return fail(flushFail_);
    if (!hold_ && !queued_.empty()) taken(std::exchange(queued_, {}));
    error_ = {};
    return {};
}

Status FakePort::Send(const Bytes& data) {
    if (!open_) return closedCall();
    if (writeFail_.on) {
        if (writeFailTimes_ > 0 && --writeFailTimes_ == 0) writeFail_.on = false;
        return fail({true, writeFail_.error});
    }
    error_ = {};
    if (hold_ || !queued_.empty()) {
        queued_ += data;
    } else {
        taken(data);
    }
    return {};
}

void FakePort::taken(const Bytes& data) {
    writes_.push_back(data);
    if (responder_) feed(responder_(data));
}

Result<Bytes> FakePort::GetInput(int16_t maxCount) {
    if (!open_) return closedCall();
    error_ = {};
    if (readFail_.on) return fail(readFail_);
    if (readFailArmed_ && delivered_ >= readFailAt_) return fail({true, readFailAfter_});
    std::size_t n = std::min<std::size_t>(input_.size(), maxCount > 0 ? maxCount : 0);
    if (readChunk_ > 0) n = std::min(n, readChunk_);
    if (readFailArmed_) n = std::min(n, readFailAt_ - delivered_);
    Bytes data = input_.substr(0, n);
    input_.erase(0, n);
    for (std::size_t i = 0; i < n; ++i) {
        for (const Flip& f : flips_) {
            if (f.offset == delivered_ + i) data[i] = static_cast<char>(data[i] ^ f.mask);
        }
    }
    delivered_ += n;
    return data;
}

Result<int16_t> FakePort::InBufferCount() {
    if (!open_) return closedCall();
    if (countFail_.on) {
        error_ = countFail_.error;
        return error_;
    }
    return static_cast<int16_t>(std::min<std::size_t>(input_.size(), 32767));
}

Status FakePort::setSettings(const std::string& settings) {
    if (open_) return Err(kErrSettingsOpen, "Port already open", "");
    settings_ = settings;
    return {};
}

Status FakePort::setPortOpen(bool open) {
    if (open) {
        if (!OpenPort()) return error_;
        return {};
    }
    ClosePort();
    return {};
}

Status FakePort::setDTREnable(bool on) {
    if (open_ && dtrFail_.on) return dtrFail_.error;
    dtr_ = on;
    return {};
}

}  // namespace kestrel::test
