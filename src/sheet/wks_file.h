#pragma once
// WKS worksheet files (Lotus 1-2-3 layout, version word 0x0404, little-endian): integer,
// number, label and formula cells are read and written; other records are skipped on reading.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/folder_entry.h"
#include "common/result.h"
#include "sheet/sheet.h"

namespace kestrel {

int16_t BytesToInt16(std::string_view bytes);  // precondition: 2 bytes
Bytes Int16ToBytes(int16_t value);
double BytesToDouble(std::string_view bytes);  // precondition: 8 bytes
Bytes DoubleToBytes(double value);

// The sheet held by WKS file bytes, sized to the last cell found (1 x 1 without cells). Cells
// outside A1:Z99, records too short for their type and a truncated last record are skipped;
// a non-finite number becomes the formula ERR.
Sheet ParseWksSheet(std::string_view bytes);
// The file bytes for a sheet: beginning record, one record per non-empty cell, end record. A
// formula record carries the formula's cached value (0 without one).
Bytes FormatWksSheet(const Sheet& sheet);

// Reads the file; a path that does not exist is created empty and gives a 1 x 1 empty sheet.
// Errors: those of sheetio::ReadFileBytes, or of the open that creates the missing file.
[[nodiscard]] Result<Sheet> ReadWksSheet(const FolderEntry& path);
// Creates or replaces the file. Errors: those of sheetio::WriteFileBytes.
[[nodiscard]] Status WriteWksSheet(const Sheet& sheet, const FolderEntry& path,
                                   int keepVersions = 0);

}  // namespace kestrel
