#pragma once
// The few registry calls of the program, kept in a small text file of the user's instead of a
// registry: $XDG_CONFIG_HOME/Kestrel.registry. Only HKEY_CURRENT_USER exists. Key paths and value
// names match without regard to ASCII case. The file is rewritten atomically (temporary file and
// rename), so a failed write leaves the old values.
#include <cstdint>
#include <string>

namespace kestrel {

inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;

enum RegValueType : int {
    kRegSz = 1,      // text
    kRegBinary = 3,  // not supported here: refused
    kRegDword = 4,   // 32-bit number
};

// The store in use: the application-data folder + "/Kestrel.registry" (empty when there is none).
[[nodiscard]] std::string RegistryFilePath();

// Reads a value into result: a text as stored, a number as its decimal text (signed). A missing
// key or value (or another root) returns false and leaves result unchanged.
[[nodiscard]] bool ReadRegValue(uint32_t root, const std::string& keyPath,
                                const std::string& valueName, std::string& result);

// Writes a value, creating the key when needed. kRegDword takes a number text and stores it
// rounded to the nearest whole number; a text that is no number, or outside -2^31..2^32-1, is
// refused. Returns true when the value is stored.
[[nodiscard]] bool WriteRegValue(uint32_t root, const std::string& keyPath, int valueType,
                                 const std::string& valueName, const std::string& value);

// Deletes the key with its values under HKEY_CURRENT_USER; true when it existed, had no subkeys
// and is gone.
[[nodiscard]] bool DeleteRegKey(const std::string& keyPath);

}  // namespace kestrel
