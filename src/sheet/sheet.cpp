#include "sheet/sheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "sheet/dif_file.h"
#include "sheet/text_sheet.h"
#include "sheet/wks_file.h"

namespace kestrel {

void Sheet::Resize(int rows, int columns) {
    rows_ = std::clamp(rows, 1, kMaxSheetRows);
    columns_ = std::clamp(columns, 1, kMaxSheetColumns);
    cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), Cell{});
    cached_.clear();
}

std::optional<double> Sheet::cachedValue(int row, int column) const {
    auto it = cached_.find(Index(row, column));
    if (it == cached_.end()) return std::nullopt;
    return it->second;
}

std::string FormatName(int32_t format, bool forMenu) {
    switch (format) {
        case kSheetXls:
            return "XLS";
        case kSheetWks:
            return "WKS";
        case kSheetDif:
            return "DIF";
        case kSheetCsv:
            return "CSV";
        case kSheetTxt:
            return "TXT";
        case kSheetTxtTab:
            return forMenu ? "TXT(tab)" : "TXT";
        default:
            return {};
    }
}

bool KeepsFormulas(int32_t format) {
    return format == kSheetXls || format == kSheetWks;
}

bool XlsAvailable() {
    return false;
}

bool HasSheetConverter(int32_t format) {
    return format >= kSheetWks && format <= kSheetTxtTab;
}

namespace {

// The sheet a format's reader gives; nullopt for a format without one.
std::optional<Result<Sheet>> ReadSheet(const FolderEntry& path, int32_t format) {
    switch (format) {
        case kSheetWks:
            return ReadWksSheet(path);
        case kSheetDif:
            return ReadDifSheet(path);
        case kSheetCsv: {
            // Detected from the file: Kestrel and most programs write commas, others semicolons.
            std::string separator;
            return ReadDelimitedSheet(path, separator);
        }
        case kSheetTxt:
            return ReadFixedWidthSheet(path);
        case kSheetTxtTab: {
            std::string separator = "\t";
            return ReadDelimitedSheet(path, separator);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

Status ImportSheet(Sheet& sheet, const FolderEntry& path, int32_t format) {
    std::optional<Result<Sheet>> read = ReadSheet(path, format);
    if (!read) return {};
    if (!*read) return std::move(*read).error();
    sheet = std::move(**read);
    return {};
}

Status ExportSheet(const Sheet& sheet, const FolderEntry& path, int32_t format, int keepVersions) {
    switch (format) {
        case kSheetWks:
            return WriteWksSheet(sheet, path, keepVersions);
        case kSheetDif:
            return WriteDifSheet(sheet, path, keepVersions);
        case kSheetCsv:
        case kSheetTxt:
        case kSheetTxtTab:
            return WriteTextSheet(sheet, path, format, keepVersions);
        default:
            return {};
    }
}

std::string FormatSheetNumber(double value) {
    if (!std::isfinite(value)) return "ERR";
    char buf[64];
    // One digit before the point and eleven after: the twelve digits of "0.0##########".
    // to_chars writes a point whatever the process locale is.
    const auto end =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 11).ptr;
    std::string s(buf, end);
    std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    int exponent = std::atoi(s.c_str() + e + 1);
    std::size_t point = mantissa.find('.');
    // Trailing zeros go, but one fraction digit always stays.
    while (mantissa.size() > point + 2 && mantissa.back() == '0') mantissa.pop_back();
    return mantissa + "E" + std::to_string(exponent);
}

}  // namespace kestrel
