#pragma once
// The private-profile operations of the INI class, on this program's own parser instead of the
// platform's: every call reads the file afresh (two objects on one file see each other's writes)
// and every write replaces the file atomically. A missing or unreadable file reads as empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/file_io.h"

namespace kestrel {

// The value of key in section, trimmed, with one enclosing pair of matching quotes (" or ')
// removed; defaultStr when the section or key is missing. At most size - 1 characters are
// delivered into out; returns how many.
std::size_t ProfileGetString(const std::string& section, const std::string& key,
                             const std::string& defaultStr, std::string& out, std::size_t size,
                             const std::string& file);

// The leading decimal number of the value (optional sign; 0 when it has none), defaultInt when
// the key is missing. Numbers beyond 32 bits saturate.
int32_t ProfileGetInt(const std::string& section, const std::string& key, int32_t defaultInt,
                      const std::string& file);

// All entries of the section in file order as key "=" value (both trimmed, quotes kept), each
// followed by a NUL, then one more NUL, cut to fit a buffer of size characters (a cut listing
// ends with two NULs and counts size - 2). Returns the count without the final NUL.
std::size_t ProfileGetSection(const std::string& section, std::string& out, std::size_t size,
                              const std::string& file);

// Sets key to value in section (value nullopt: removes the key). Returns the error of a failed
// write (file unchanged): read-only or unreadable file, unwritable folder, or a name or value
// with line breaks that would change the file's structure (EINVAL).
[[nodiscard]] Status ProfileWriteString(const std::string& section, const std::string& key,
                                        const std::optional<std::string>& value,
                                        const std::string& file);

}  // namespace kestrel
