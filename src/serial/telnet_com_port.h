#pragma once
// The client's side of Telnet with the COM-PORT-OPTION, as a serial port server (ser2net's
// telnet(rfc2217) mode, serial device servers) speaks it: no socket here, only bytes in and out,
// so that the protocol is tested on recorded byte sequences.
//
// As the connection opens the client asks for binary transmission both ways, suppressed go-ahead
// and the COM-PORT-OPTION. Once the server agrees to the COM-PORT-OPTION the client sets the line
// (baud rate, data bits, parity, stop bits, no flow control), DTR as wanted, and purges what the
// server's serial line received before. Options are answered without negotiation loops: a
// request for a state already in force gets no answer, one the client does not support is
// refused. A server that keeps changing its mind (DO, DONT, DO ... of one option, or the same
// signature request again and again) has a repeated negotiation answered once and is then
// followed silently, so that what goes out stays bounded whatever comes in. Data bytes 0xFF are
// doubled on the way out and undoubled on the way in; commands and subnegotiations never reach the
// data. Data flows from the start: the link repeats its first frames, so the few bytes that may
// precede the line settings do no harm.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "serial/line_settings.h"

namespace kestrel {

namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                         kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;
// COM-PORT-OPTION commands of the client; the server answers each with the number + 100.
inline constexpr uint8_t kSignature = 0, kSetBaud = 1, kSetDataSize = 2, kSetParity = 3,
                         kSetStopSize = 4, kSetControl = 5, kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;
}  // namespace telnet

// Data for the wire: every 0xFF doubled.
[[nodiscard]] Bytes TelnetEscape(std::string_view data);

class TelnetComPort {
  public:
    // line and dtr: what the serial line at the server is set to once the option is agreed.
    TelnetComPort(const LineSettings& line, bool dtr);

    // The option requests the client sends first.
    [[nodiscard]] Bytes opening();
    // Decodes received bytes: the data bytes are appended to data, the answers and settings the
    // protocol calls for to reply.
    void receive(std::string_view in, Bytes& data, Bytes& reply);
    // Asks for DTR on or off: the command to send now, or nothing while the option is not agreed
    // (the wanted state then goes with the line settings) or was refused.
    [[nodiscard]] Bytes setDtr(bool on);

    // True once the server sent any Telnet command (a server that speaks Telnet negotiates at
    // once; one that never does is a raw byte stream).
    bool heardFromServer() const { return heard_; }
    // True once the server agreed to the COM-PORT-OPTION; false before and after a refusal.
    bool comPortAgreed() const { return us_[telnet::kComPort] == State::Yes; }
    // Set when the server answered a line setting with another value than the one asked for
    // (it cannot run the line that way): says which, for the error message.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // Answers given to one option's changes (and to signature requests) per connection: a
    // change and its repetition (off, and on again). Past this the server's requests are
    // followed without an answer.
    static constexpr uint8_t kMaxAnswers = 2;

  private:
    enum class State : uint8_t { No, Yes, WantYes };
    enum class Decode : uint8_t { Data, Iac, Option, Sub, SubIac };

    void option(uint8_t verb, uint8_t opt, Bytes& reply);
    void subnegotiation(Bytes& reply);
    void lineSettings(Bytes& reply) const;
    void checkAnswer(uint32_t asked, uint32_t answered, const char* what);
    // Counts one answer to the server; false once its share is used up.
    static bool mayAnswer(uint8_t& count);
    static Bytes command(uint8_t verb, uint8_t opt);
    static Bytes comPortCommand(uint8_t command, std::string_view value);

    LineSettings line_;
    bool dtr_;
    State us_[256]{};   // options the client performs
    State him_[256]{};  // options the server performs
    uint8_t answers_[256]{};
    uint8_t signatureAnswers_ = 0;
    Decode decode_ = Decode::Data;
    uint8_t verb_ = 0;
    Bytes sub_;
    bool subOverflow_ = false;
    bool heard_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace kestrel
