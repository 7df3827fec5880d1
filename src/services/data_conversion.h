#pragma once
// Conversion of Organiser data-file records (fields separated by TAB) to and from CSV lines.
//
// TabToCsv quotes a field only when it holds a double quote or the separator, doubling inner
// quotes; CsvToTab undoes that and drops trailing empty fields. Neither trims blanks.
#include "common/bytes.h"

namespace kestrel {

// One record (TAB-separated fields) as one CSV line with separator sep ("," or ";").
[[nodiscard]] Bytes TabToCsv(const Bytes& record, char sep);
// One CSV line with separator sep as one record, trailing TABs removed.
[[nodiscard]] Bytes CsvToTab(const Bytes& line, char sep);

}  // namespace kestrel
