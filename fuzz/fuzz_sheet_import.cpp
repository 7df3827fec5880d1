// Fuzzes the sheet import dispatch: a scratch file (or a folder, a FIFO, nothing) read with the
// format the input names. A format with a reader gives the sheet its own parser makes of the same
// bytes, within the limits, and a file written back from it reads again; anything that is no
// regular file is refused and leaves the sheet alone; a format without a reader changes nothing.
//
// Input: byte 0: format (low three bits, 0-7) and what the path is (bits 3-5: 0-4 a regular file
// with the rest of the input, 5 nothing, 6 a folder, 7 a FIFO).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/reason_codes.h"
#include "fuzz_support.h"
#include "sheet/dif_file.h"
#include "sheet/sheet.h"
#include "sheet/text_sheet.h"
#include "sheet/wks_file.h"

using namespace kestrel;
using fuzz::Check;

namespace {

const std::string& Folder() {
    static const std::string folder = fuzz::MakeScratchFolder("kestrel-fuzz-sheet-import");
    return folder;
}

// What the format's own parser makes of the bytes.
Sheet Parsed(std::string_view bytes, int32_t format) {
    Sheet s;
    std::string separator;
    switch (format) {
        case kSheetWks:
            return ParseWksSheet(bytes);
        case kSheetDif: {
            Result<Sheet> dif = ParseDifSheet(bytes);
            return dif ? std::move(*dif) : s;
        }
        case kSheetCsv:
            return ParseDelimitedSheet(bytes, separator);
        case kSheetTxt:
            return ParseFixedWidthSheet(bytes);
        default:
            separator = "\t";
            return ParseDelimitedSheet(bytes, separator);
    }
}

void CheckLimits(const Sheet& s) {
    Check(s.sized() && s.rows() <= kMaxSheetRows && s.columns() <= kMaxSheetColumns,
          "an imported sheet is within 99 rows and 26 columns");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int32_t format = data[0] & 7;
    const int kind = (data[0] >> 3) & 7;
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = Folder() + "/sheet";
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (kind <= 4) fuzz::WriteFile(path, content);
    if (kind == 6) ::mkdir(path.c_str(), 0755);
    if (kind == 7) ::mkfifo(path.c_str(), 0644);

    Sheet sentinel(1, 1);
    sentinel.at(0, 0) = Label("untouched");
    Sheet sheet = sentinel;
    const Status imported = ImportSheet(sheet, path, format);
    // The reason code the Organiser would get (0 when the import succeeded).
    const int rc = imported ? 0 : FileErrorToCode(imported.error());
    if (!HasSheetConverter(format)) {
        Check(rc == 0 && sheet == sentinel, "a format without a reader changes nothing");
        return 0;
    }
    if (kind == 6 || kind == 7) {
        Check(rc != 0 && sheet == sentinel, "a folder or a FIFO is refused and changes nothing");
        return 0;
    }
    if (kind == 5) {
        // A missing WKS file is made, empty; the other formats need the file.
        if (format == kSheetWks) {
            Check(rc == 0 && fuzz::ReadFile(path).empty() && ::access(path.c_str(), F_OK) == 0,
                  "a missing WKS file is created empty");
        } else {
            Check(rc == kReasonNotFound && sheet == sentinel, "a missing file gives 189");
        }
        return 0;
    }
    if (rc != 0) {
        // Only a DIF file can be malformed as a whole.
        Check(format == kSheetDif && rc == kReasonNotAllowed && sheet == sentinel,
              "only a malformed DIF file fails, with 188, and changes nothing");
        return 0;
    }
    CheckLimits(sheet);
    Check(sheet == Parsed(content, format), "the import reads the file with its format's parser");

    const std::string back = Folder() + "/back";
    Check(ExportSheet(sheet, back, format).ok(), "an imported sheet can be written back");
    Sheet again;
    Check(ImportSheet(again, back, format).ok(), "a sheet written back reads again");
    CheckLimits(again);
    return 0;
}
