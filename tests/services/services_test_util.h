#pragma once
// Helpers of the file-service tests: Organiser payloads, folder contents, failing writes.
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/reason_codes.h"
#include "common/result.h"
#include "support/temp_dir.h"

namespace kestrel::test {

// Bytes from a list of byte values.
inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A command payload: the code byte, then the fixed bytes, then the rest.
inline Bytes Cmd(int code, std::initializer_list<int> fixed = {}, const Bytes& rest = {}) {
    return B({code}) + B(fixed) + rest;
}

// What a service makes of a result: the value (an open status), 0 for a Status that succeeded,
// else the reason code of the error.
inline int Code(const Result<int>& r) {
    return r ? *r : FileErrorToCode(r.error());
}
inline int Code(const Status& s) {
    return s ? 0 : FileErrorToCode(s.error());
}

// Write functions for TransferFile::writeFunction: the disk is full at once, or after the
// given number of bytes have been written (FailAfter sets that budget).
ssize_t DiskFullWrite(int fd, const void* data, size_t size);
void FailAfter(size_t bytes);
ssize_t BudgetWrite(int fd, const void* data, size_t size);

}  // namespace kestrel::test
