#pragma once
// GetInput as the port tests check it: the bytes into data (empty after a failure), and whether
// the read succeeded.
#include <cstdint>

#include "serial/port.h"

namespace kestrel::test {

inline bool ReadInto(Port& port, Bytes& data, int16_t maxCount) {
    Result<Bytes> read = port.GetInput(maxCount);
    data = read ? *read : Bytes();
    return read.ok();
}

}  // namespace kestrel::test
