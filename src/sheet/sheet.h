#pragma once
// The Organiser's spreadsheet in memory, the exchange formats and the two entry points through
// which a sheet is read from or written to a PC file. A sheet holds at most 99 rows and 26
// columns; each cell is empty, a 16-bit integer, a double, a label ("'" + text) or a formula
// ("=" + formula text in the Organiser's syntax).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/folder_entry.h"
#include "common/result.h"

namespace kestrel {

inline constexpr int kMaxSheetRows = 99;
inline constexpr int kMaxSheetColumns = 26;
// Label text read from text and DIF files, and decoded formulas, are cut to this length.
inline constexpr std::size_t kMaxCellText = 250;

// A cell: empty, integer, number, or text (label or formula, told apart by the first character).
using Cell = std::variant<std::monostate, int16_t, double, std::string>;

inline bool IsEmpty(const Cell& c) {
    return std::holds_alternative<std::monostate>(c);
}
inline bool IsInteger(const Cell& c) {
    return std::holds_alternative<int16_t>(c);
}
inline bool IsNumber(const Cell& c) {
    return std::holds_alternative<double>(c);
}
inline bool IsText(const Cell& c) {
    return std::holds_alternative<std::string>(c);
}
inline bool IsFormula(const Cell& c) {
    const auto* s = std::get_if<std::string>(&c);
    return s && !s->empty() && (*s)[0] == '=';
}
inline Cell Label(const std::string& text) {
    return Cell(std::string("'") + text);
}
inline Cell Formula(const std::string& text) {
    return Cell(std::string("=") + text);
}

// A grid of cells. A sheet that was never sized has no cells at all; every writer accepts it
// and writes an empty file of its format.
class Sheet {
  public:
    Sheet() = default;
    // A sized sheet of empty cells; counts are clamped to 1..99 rows and 1..26 columns.
    Sheet(int rows, int columns) { Resize(rows, columns); }

    void Resize(int rows, int columns);
    bool sized() const { return rows_ > 0; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool contains(int row, int column) const {
        return row >= 0 && row < rows_ && column >= 0 && column < columns_;
    }
    // Precondition: contains(row, column).
    const Cell& at(int row, int column) const { return cells_[Index(row, column)]; }
    Cell& at(int row, int column) { return cells_[Index(row, column)]; }
    // The value the Organiser computed for the formula in a cell, kept beside the formula so
    // that the WKS file can carry it for programs that show a formula's value without
    // recalculating. Precondition: contains(row, column).
    std::optional<double> cachedValue(int row, int column) const;
    void setCachedValue(int row, int column, double value) { cached_[Index(row, column)] = value; }

    bool operator==(const Sheet&) const = default;

  private:
    std::size_t Index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(column);
    }
    int rows_ = 0;
    int columns_ = 0;
    std::vector<Cell> cells_;
    std::map<std::size_t, double> cached_;  // by cell index, for formula cells only
};

// SheetFormat numbers.
enum SheetFormat : int32_t {
    kSheetXls = 1,
    kSheetWks = 2,
    kSheetDif = 3,
    kSheetCsv = 4,
    kSheetTxt = 5,
    kSheetTxtTab = 6,
};

// "XLS", "WKS", "DIF", "CSV", "TXT", and for 6 "TXT(tab)" (menu) or "TXT" (extension); empty
// for numbers outside 1-6.
std::string FormatName(int32_t format, bool forMenu);
// True for the formats that keep formulas received from the Organiser (1 and 2).
bool KeepsFormulas(int32_t format);
// No XLS reader or writer exists.
bool XlsAvailable();
// True for the formats that have a reader and a writer (2 to 6).
bool HasSheetConverter(int32_t format);

// Reads the file at path with the format's reader; on success replaces sheet, on failure leaves
// it as it was and returns the reader's Error. Formats without a reader do nothing.
[[nodiscard]] Status ImportSheet(Sheet& sheet, const FolderEntry& path, int32_t format);
// Writes sheet to path (created or replaced) with the format's writer, or returns the writer's
// Error. Formats without a writer do nothing.
[[nodiscard]] Status ExportSheet(const Sheet& sheet, const FolderEntry& path, int32_t format,
                                 int keepVersions = 0);

// The text form in which a number goes to the Organiser: pattern "0.0##########E-" (one digit,
// a point, one to eleven fraction digits, "E", the exponent with a minus sign only when
// negative), always with a decimal point. "ERR" for infinities and NaN.
std::string FormatSheetNumber(double value);

}  // namespace kestrel
