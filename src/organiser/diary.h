#pragma once
// CM/XP diary files (block files of type 2) as iCalendar (RFC 5545). The block holds the diary's
// entries in date order, each a length byte (0 ends the diary), the year (documented as 0-99: years
// 80-99 are read as 1980-1999, 0-79 as 2000-2079, since the century is not stored; a byte past 99,
// which that range does not confirm, as counted from 1900), the month (0-11), the day (0-30), the
// hour, the minute, the alarm (0 none, else the minutes before the entry plus one) and the text.
// An LZ diary is laid out otherwise and is not read.
#include <ctime>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

// One VEVENT a diary entry in local time (no time zone: the Organiser keeps none), with a VALARM
// where the entry has an alarm. stamp (UTC) is the DTSTAMP of every event; calendarName names
// the calendar and the events' UIDs. Errors: a block that is no CM/XP diary, naming the offset.
[[nodiscard]] Result<Bytes> DiaryToICalendar(std::string_view block,
                                             const std::string& calendarName, std::time_t stamp);

}  // namespace kestrel
