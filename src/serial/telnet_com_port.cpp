#include "serial/telnet_com_port.h"

namespace kestrel {

using namespace telnet;

namespace {

constexpr std::size_t kMaxSubnegotiation = 64;  // the longest answer is a signature text
constexpr const char* kSignatureText = "Kestrel";

// The COM-PORT-OPTION values of the line settings.
uint8_t ParityCode(Parity p) {
    switch (p) {
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
        case Parity::Mark:
            return 4;
        case Parity::Space:
            return 5;
        case Parity::None:
            break;
    }
    return 1;
}

uint8_t StopCode(int stopBits) {
    return stopBits == 2 ? 2 : 1;
}

// Flow control off, DTR on or off (SET-CONTROL values).
constexpr uint8_t kNoFlowControl = 1, kDtrOn = 8, kDtrOff = 9;
constexpr uint8_t kPurgeReceived = 1;  // what the server's serial line received so far

bool ServerMayDo(uint8_t opt) {
    return opt == kBinary || opt == kSga;
}
bool ClientDoes(uint8_t opt) {
    return opt == kBinary || opt == kSga || opt == kComPort;
}

}  // namespace

Bytes TelnetEscape(std::string_view data) {
    Bytes out;
    out.reserve(data.size());
    for (char c : data) {
        out += c;
        if (static_cast<uint8_t>(c) == kIac) out += c;
    }
    return out;
}

TelnetComPort::TelnetComPort(const LineSettings& line, bool dtr) : line_(line), dtr_(dtr) {}

Bytes TelnetComPort::command(uint8_t verb, uint8_t opt) {
    return Bytes{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(opt)};
}

Bytes TelnetComPort::comPortCommand(uint8_t cmd, std::string_view value) {
    Bytes out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
              static_cast<char>(cmd)};
    out += TelnetEscape(value);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

Bytes TelnetComPort::opening() {
    Bytes out;
    for (uint8_t opt : {kBinary, kSga, kComPort}) {
        us_[opt] = State::WantYes;
        out += command(kWill, opt);
    }
    for (uint8_t opt : {kBinary, kSga}) {
        him_[opt] = State::WantYes;
        out += command(kDo, opt);
    }
    return out;
}

void TelnetComPort::lineSettings(Bytes& reply) const {
    const auto baud = static_cast<uint32_t>(line_.baud);
    const char rate[4] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                          static_cast<char>(baud >> 8), static_cast<char>(baud)};
    reply += comPortCommand(kSetBaud, std::string_view(rate, 4));
    reply += comPortCommand(kSetDataSize, Bytes(1, static_cast<char>(line_.dataBits)));
    reply += comPortCommand(kSetParity, Bytes(1, static_cast<char>(ParityCode(line_.parity))));
    reply += comPortCommand(kSetStopSize, Bytes(1, static_cast<char>(StopCode(line_.stopBits))));
    reply += comPortCommand(kSetControl, Bytes(1, static_cast<char>(kNoFlowControl)));
    reply += comPortCommand(kSetControl, Bytes(1, static_cast<char>(dtr_ ? kDtrOn : kDtrOff)));
    reply += comPortCommand(kPurgeData, Bytes(1, static_cast<char>(kPurgeReceived)));
}

Bytes TelnetComPort::setDtr(bool on) {
    dtr_ = on;
    if (!comPortAgreed()) return {};
    return comPortCommand(kSetControl, Bytes(1, static_cast<char>(on ? kDtrOn : kDtrOff)));
}

void TelnetComPort::receive(std::string_view in, Bytes& data, Bytes& reply) {
    for (char ch : in) {
        const auto b = static_cast<uint8_t>(ch);
        switch (decode_) {
            case Decode::Data:
                if (b == kIac) {
                    decode_ = Decode::Iac;
                } else {
                    data += ch;
                }
                break;
            case Decode::Iac:
                if (b != kIac) heard_ = true;
                if (b == kIac) {
                    data += ch;
                    decode_ = Decode::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    decode_ = Decode::Option;
                } else if (b == kSb) {
                    sub_.clear();
                    subOverflow_ = false;
                    decode_ = Decode::Sub;
                } else {
                    decode_ = Decode::Data;  // NOP, GA, a break or a stray SE: nothing to do
                }
                break;
            case Decode::Option:
                option(verb_, b, reply);
                decode_ = Decode::Data;
                break;
            case Decode::Sub:
                if (b == kIac) {
                    decode_ = Decode::SubIac;
                } else if (sub_.size() < kMaxSubnegotiation) {
                    sub_ += ch;
                } else {
                    subOverflow_ = true;
                }
                break;
            case Decode::SubIac:
                if (b == kIac) {
                    if (sub_.size() < kMaxSubnegotiation) sub_ += ch;
                    decode_ = Decode::Sub;
                } else if (b == kSe) {
                    if (!subOverflow_) subnegotiation(reply);
                    decode_ = Decode::Data;
                } else {
                    // A command inside a subnegotiation: the subnegotiation is broken off, and
                    // the byte is read as the command it is.
                    decode_ = Decode::Iac;
                    const char again[1] = {ch};
                    receive(std::string_view(again, 1), data, reply);
                }
                break;
        }
    }
}

bool TelnetComPort::mayAnswer(uint8_t& count) {
    if (count >= kMaxAnswers) return false;
    ++count;
    return true;
}

void TelnetComPort::option(uint8_t verb, uint8_t opt, Bytes& reply) {
    const bool serverSide = verb == kWill || verb == kWont;
    State& state = serverSide ? him_[opt] : us_[opt];
    const bool enable = verb == kWill || verb == kDo;
    const uint8_t yes = serverSide ? kDo : kWill;
    const uint8_t no = serverSide ? kDont : kWont;
    if (enable) {
        if (state == State::Yes) return;
        if (state == State::WantYes) {
            state = State::Yes;  // the answer to our own request: the line goes with it
            if (!serverSide && opt == kComPort) lineSettings(reply);
            return;
        }
        const bool supported = serverSide ? ServerMayDo(opt) : ClientDoes(opt);
        if (supported) state = State::Yes;
        // A server that turns the option off and on again without end is followed, but answered
        // (and given the seven line settings again) only a few times.
        if (!mayAnswer(answers_[opt])) return;
        reply += command(supported ? yes : no, opt);
        if (supported && !serverSide && opt == kComPort) lineSettings(reply);
    } else {
        if (state == State::No) return;
        const bool acknowledge = state == State::Yes;  // a refusal of our request is not
        state = State::No;
        if (acknowledge && mayAnswer(answers_[opt])) reply += command(no, opt);
    }
}

void TelnetComPort::checkAnswer(uint32_t asked, uint32_t answered, const char* what) {
    if (answered == 0 || answered == asked || refusal_) return;
    refusal_ = std::string(what) + " " + std::to_string(asked) + " refused (the server set " +
               std::to_string(answered) + ")";
}

void TelnetComPort::subnegotiation(Bytes& reply) {
    if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kComPort) return;
    const auto cmd = static_cast<uint8_t>(sub_[1]);
    const std::string_view value(sub_.data() + 2, sub_.size() - 2);
    auto byte = [&]() -> uint32_t {
        return value.size() == 1 ? static_cast<uint8_t>(value[0]) : 0;
    };
    switch (cmd) {
        case kServerOffset + kSignature:
            if (value.empty() && mayAnswer(signatureAnswers_)) {
                reply += comPortCommand(kSignature, kSignatureText);
            }
            break;
        case kServerOffset + kSetBaud:
            if (value.size() == 4) {
                uint32_t rate = 0;
                for (char c : value) rate = rate << 8 | static_cast<uint8_t>(c);
                checkAnswer(static_cast<uint32_t>(line_.baud), rate, "Baud rate");
            }
            break;
        case kServerOffset + kSetDataSize:
            checkAnswer(static_cast<uint32_t>(line_.dataBits), byte(), "Data bits");
            break;
        case kServerOffset + kSetParity:
            checkAnswer(ParityCode(line_.parity), byte(), "Parity code");
            break;
        case kServerOffset + kSetStopSize:
            checkAnswer(StopCode(line_.stopBits), byte(), "Stop bits code");
            break;
        default:
            break;  // modem and line state reports, flow control and purge answers
    }
}

}  // namespace kestrel
