#pragma once
// The few registry calls of the program, kept in a small text file of the user's instead of a
// registry: $XDG_CONFIG_HOME/Kestrel.registry. Only HKEY_CURRENT_USER exists. Key paths and value
// names match without regard to ASCII case. The file is rewritten atomically (temporary file and
// rename), so a failed write leaves the old values.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestrel {

inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;

enum RegValueType : int {
    kRegSz = 1,      // text
    kRegBinary = 3,  // not supported here: refused
    kRegDword = 4,   // 32-bit number
};

// The store in use: the application-data folder + "/Kestrel.registry" (empty when there is none).
[[nodiscard]] std::string RegistryFilePath();

// Errors of the calls below: the errno of the store file's open, read, mkdir or replacement
// (with the file's name), EINVAL for a root other than HKEY_CURRENT_USER, an empty key path or a
// value that cannot be stored, ENOENT when there is no folder for the store.

// A value: a text as stored, a number as its decimal text (signed). A missing store, key or
// value is no error (nullopt), and neither is a number value that is damaged in the store (its
// line is skipped like any damaged line). Another root is an error.
[[nodiscard]] Result<std::optional<std::string>> ReadRegValue(uint32_t root,
                                                              const std::string& keyPath,
                                                              const std::string& valueName);

// Writes a value, creating the key when needed. kRegDword takes a number text and stores it
// rounded to the nearest whole number; a text that is no number, or outside -2^31..2^32-1, is
// refused (EINVAL), and so is kRegBinary. A store that exists but cannot be read is left alone.
[[nodiscard]] Status WriteRegValue(uint32_t root, const std::string& keyPath, int valueType,
                                   const std::string& valueName, const std::string& value);

// Deletes the key with its values under HKEY_CURRENT_USER. Errors besides the above: ENOENT
// when the key (or the store) does not exist, ENOTEMPTY when it has subkeys.
[[nodiscard]] Status DeleteRegKey(const std::string& keyPath);

}  // namespace kestrel
