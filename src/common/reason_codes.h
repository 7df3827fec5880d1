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

// The codes of failures that are a reason code by nature (not errno values).
inline constexpr ErrorCode kErrEndOfFile = ErrorCode::EndOfFile;
inline constexpr ErrorCode kErrBadHandle = ErrorCode::BadHandle;
inline constexpr ErrorCode kErrNotAllowed = ErrorCode::NotAllowed;

// What a reason code means, in a few words ("file not found"); "unknown reason" for a code the
// services never send.
[[nodiscard]] const char* ReasonMeaning(int code);

// The reason code of an errno value from a failed file operation.
[[nodiscard]] uint8_t FileErrorToCode(int err);
// The reason code of a failed file operation: its own code when it is a reason, else its errno
// value's.
[[nodiscard]] uint8_t FileErrorToCode(const Error& error);

}  // namespace kestrel
