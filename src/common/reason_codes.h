#pragma once
// The one-byte reason codes a service sends as the whole payload of a DISCON frame.
#include <cstdint>

namespace kestrel {

enum ReasonCode : uint8_t {
    kReasonOk = 0,             // normal end of a BOOT transfer
    kReasonRecordTooLong = 185,
    kReasonDiskFull = 186,
    kReasonExists = 187,
    kReasonNotAllowed = 188,   // also: any file error not listed
    kReasonNotFound = 189,
    kReasonBadRequest = 190,   // unknown service, command, mode, type or origin
    kReasonInUse = 199,
    kReasonEndOfFile = 238,
};

// Maps an errno value from a failed file operation to its reason code.
// kEndOfFile (not an errno) stands for a read past the end of a file.
inline constexpr int kErrEndOfFile = -238;
inline constexpr int kErrBadHandle = -190;
uint8_t FileErrorToCode(int err);

}  // namespace kestrel
