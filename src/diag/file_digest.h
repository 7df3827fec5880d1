#pragma once
// The SHA-256 of a file as it is stored, computed by the nettle library.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrel {

struct FileDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    int64_t bytes = 0;   // the file's length as read
};

// The SHA-256 of data, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string Sha256Hex(std::string_view data);

// Reads the regular file at path to its end. Errors: those of OpenRegularFile and read(2).
[[nodiscard]] Result<FileDigest> DigestFile(const std::string& path);

}  // namespace kestrel
