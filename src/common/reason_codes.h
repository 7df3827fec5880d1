#pragma once
// The one-byte reason codes a service sends as the whole payload of a DISCON frame.
#include <cstdint>

#include "common/result.h"

namespace kestrel {

enum ReasonCode : uint8_t {
    kReasonOk = 0,  // normal end of a BOOT transfer
    kReasonRecordTooLong = 185,
    kReasonDiskFull = 186,
    kReasonExists = 187,
    kReasonNotAllowed = 188,  // also: any file error not listed
    kReasonNotFound = 189,
    kReasonBadRequest = 190,  // unknown service, command, mode, type or origin
    kReasonInUse = 199,
    kReasonEndOfFile = 238,
};

// Error numbers of failures that are a reason code by nature (not errno values).
inline constexpr int kErrEndOfFile = -238;   // a read past the end of a file
inline constexpr int kErrBadHandle = -190;   // no usable file: a header that does not match it
inline constexpr int kErrNotAllowed = -188;  // an access the open file does not allow

// What a reason code means, in a few words ("file not found"); "unknown reason" for a code the
// services never send.
[[nodiscard]] const char* ReasonMeaning(int code);

// Maps the number of a failed file operation (an errno value or one of the above) to its reason
// code.
[[nodiscard]] uint8_t FileErrorToCode(int err);
[[nodiscard]] inline uint8_t FileErrorToCode(const Error& error) {
    return FileErrorToCode(error.number);
}

}  // namespace kestrel
