#pragma once
// What the Organiser sends, as files PC programs read: a notepad as UTF-8 text, a CM/XP diary as
// iCalendar, a procedure as its OPL source (or a summary when it carries none), a comms-link
// setup as "key = value" text and a data file as CSV (separator ";", as DataFileType 3 writes).
// The input is a file as FTRAN stores it (a data file's text, an ORG container).
#include <ctime>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

struct ReadableCopy {
    Bytes content;
    std::string extension;  // added to the whole file name: Notes.ob7 gives Notes.ob7.txt
};

// By the file name's extension. now: the DTSTAMP of a diary's events. Errors: a kind of file
// with no readable form (a sheet, a pager setup, a file already CSV or text), or what its
// converter refuses (a protected notepad, an LZ diary, a damaged container).
[[nodiscard]] Result<ReadableCopy> MakeReadableCopy(const std::string& fileName,
                                                    std::string_view content, std::time_t now);

}  // namespace kestrel
