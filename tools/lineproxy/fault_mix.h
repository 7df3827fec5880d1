#pragma once
// What a faulty line does to the bytes on it. Byte faults hit every byte on its own; frame faults
// hit whole link frames (SYN DLE STX to the second check byte); a pulled cable passes nothing in
// either direction for its duration.
//
// As text (the command line of the proxy and the soak), comma-separated, any subset:
//   flip=P            one bit inverted, with probability P per byte
//   drop=P            a byte lost, P per byte
//   dup=P             a frame sent twice, P per frame
//   delay=P:MIN-MAX   a frame held back MIN..MAX ms, P per frame (later bytes wait behind it)
//   pull=P:MIN-MAX    the cable pulled for MIN..MAX ms, P per frame
// "clean" or an empty text is a line without faults.
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrel::lineproxy {

struct FaultMix {
    double flipPerByte = 0;
    double dropPerByte = 0;
    double duplicatePerFrame = 0;
    double delayPerFrame = 0;
    int delayMinMs = 0;
    int delayMaxMs = 0;
    double pullPerFrame = 0;
    int pullMinMs = 0;
    int pullMaxMs = 0;

    bool operator==(const FaultMix&) const = default;
};

// Errors (number EINVAL, source "ParseFaultMix"): an unknown key, a probability outside 0..1,
// a range that is missing, negative or reversed.
Result<FaultMix> ParseFaultMix(std::string_view text);
// The text form that ParseFaultMix reads back to the same mix ("clean" when nothing is on).
std::string FormatFaultMix(const FaultMix& mix);

}  // namespace kestrel::lineproxy
