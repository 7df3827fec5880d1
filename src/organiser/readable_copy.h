#pragma once
// What the Organiser sends, as files PC programs read: a notepad as UTF-8 text, a CM/XP diary as
// iCalendar, a procedure as its OPL source (or a summary when it carries none), a comms-link
// setup as "key = value" text and a data file as CSV (separator ";", as DataFileType 3 writes).
// The input is a file as FTRAN stores it (a data file's text, an ORG container).
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// Error numbers: the kind of file has no readable form; its converter refused this one.
inline constexpr ErrorCode kNoReadableForm = ErrorCode::NoReadableForm;
inline constexpr ErrorCode kReadableCopyRefused = ErrorCode::ReadableCopyRefused;
// The largest file converted.
inline constexpr std::size_t kMaxConvertedFile = 4u << 20;

struct ReadableCopy {
    Bytes content;
    std::string extension;  // added to the whole file name: Notes.ob7 gives Notes.ob7.txt
};

// By the file name's extension. now: the DTSTAMP of a diary's events. Errors: a kind of file
// with no readable form (a sheet, a pager setup, a file already CSV or text), or what its
// converter refuses (a protected notepad, an LZ diary, a damaged container).
[[nodiscard]] Result<ReadableCopy> MakeReadableCopy(const std::string& fileName,
                                                    std::string_view content, std::time_t now);

// The readable copy of the file at path, written beside it (path + the extension), replacing an
// older copy in one step. Its path; nullopt when the kind of file has none (a sheet, a CSV
// file, any file the Organiser does not send). Errors: the file cannot be read, its converter
// refuses it, the copy cannot be written.
[[nodiscard]] Result<std::optional<std::string>> WriteReadableCopyBeside(const std::string& path,
                                                                         std::time_t now);

}  // namespace kestrel
