#include "sheet/dif_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/reason_codes.h"
#include "sheet/sheet_io.h"

namespace kestrel {

namespace {

// Reads the lines of a DIF text one by one; running out is a failure of the caller's read.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : lines_(sheetio::SplitLines(text)) {}
    bool atEnd() const { return next_ >= lines_.size(); }
    bool Read(std::string_view& line) {
        if (atEnd()) return false;
        line = lines_[next_++];
        return true;
    }
    // What is wrong at the line read last (the first line while none was read).
    Error Malformed(const std::string& what) const {
        return Error{kErrNotAllowed,
                     "line " + std::to_string(std::max<std::size_t>(next_, 1)) + ": " + what,
                     "ParseDifSheet"};
    }

  private:
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
};

// A number line "t,v": the values before and after the first comma.
struct NumberLine {
    double t = 0;
    double v = 0;
};

Result<NumberLine> ReadNumberLine(LineReader& in) {
    std::string_view line;
    if (!in.Read(line)) return in.Malformed("the text ends where a number line belongs");
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return in.Malformed("a number line without a comma");
    std::optional<double> a = sheetio::NumberPrefix(line.substr(0, comma));
    std::optional<double> b = sheetio::NumberPrefix(line.substr(comma + 1));
    if (!a || !b) return in.Malformed("a number beyond the range of a double");
    return NumberLine{*a, *b};
}

// The string line that follows a number line.
Result<std::string_view> ReadStringLine(LineReader& in) {
    std::string_view line;
    if (!in.Read(line)) return in.Malformed("the text ends where a string line belongs");
    return line;
}

int RoundCount(double v) {
    return static_cast<int>(std::nearbyint(std::clamp(v, -1e6, 1e6)));
}

// The text of a string line: from the first quote to the line's last one, a doubled quote
// inside standing for one. Some programs write an inner quote as it is; ending at the last quote
// reads their strings whole too. False when the line holds no such pair of quotes.
bool StringValue(std::string_view s, std::string& text) {
    const std::size_t close = s.rfind('"');
    if (s.empty() || s[0] != '"' || close == 0 || close == std::string_view::npos) return false;
    text.clear();
    for (std::size_t i = 1; i < close; ++i) {
        text += s[i];
        if (s[i] == '"' && i + 1 < close && s[i + 1] == '"') ++i;
    }
    if (text.size() > kMaxCellText) text.resize(kMaxCellText);
    return true;
}

// A text as a string line: in quotes, an inner quote doubled.
std::string StringLine(std::string_view text) {
    std::string line = "\"";
    for (char c : text) {
        line += c;
        if (c == '"') line += '"';
    }
    return line + '"';
}

std::string NumberText(const Cell& cell) {
    if (const auto* i = std::get_if<int16_t>(&cell)) return std::to_string(*i);
    return sheetio::GeneralNumberText(std::get<double>(cell), '.');
}

}  // namespace

Result<Sheet> ParseDifSheet(std::string_view text) {
    LineReader in(text);
    int rows = 0;
    int columns = 0;
    std::string topic;
    while (topic != "DATA" && !in.atEnd()) {
        std::string_view line;
        in.Read(line);
        if (line.empty()) continue;
        topic = sheetio::ToUpper(line);
        Result<NumberLine> number = ReadNumberLine(in);
        if (!number) return std::move(number).error();
        if (Result<std::string_view> ignored = ReadStringLine(in); !ignored) {
            return std::move(ignored).error();
        }
        if (topic == "VECTORS") columns = RoundCount(number->v);
        if (topic == "TUPLES") rows = RoundCount(number->v);
    }
    if (rows < 1 || columns < 1) {
        return Error{kErrNotAllowed, "the header has no VECTORS or TUPLES count of 1 or more",
                     "ParseDifSheet"};
    }
    // The data is read into a sheet of the largest size; where it holds more tuples or values
    // than the header announces, the data decides the size (some programs write a header that
    // undercounts).
    Sheet sheet(kMaxSheetRows, kMaxSheetColumns);
    rows = std::min(rows, kMaxSheetRows);
    columns = std::min(columns, kMaxSheetColumns);

    int row = -1;
    int column = 0;
    int tuples = 0;
    std::string label;
    while (!in.atEnd() && tuples < kMaxSheetRows + 1) {
        Result<NumberLine> number = ReadNumberLine(in);
        if (!number) return std::move(number).error();
        Result<std::string_view> stringLine = ReadStringLine(in);
        if (!stringLine) return std::move(stringLine).error();
        const auto [t, v] = *number;
        const std::string_view s = *stringLine;
        if (s == "EOD") break;
        if (s == "BOT") {
            ++row;
            ++tuples;
            column = 0;
            rows = std::max(rows, std::min(row + 1, kMaxSheetRows));
            continue;
        }
        if (column < kMaxSheetColumns) {
            Cell cell;
            if (t == 1) {
                if (!StringValue(s, label)) {
                    return in.Malformed("a string value without its double quotes");
                }
                if (!label.empty()) cell = Label(label);
            } else if (t == 0) {
                if (s == "V") {
                    cell = v;
                } else if (s == "ERROR") {
                    cell = Formula("ERR");
                } else if (!s.empty()) {
                    cell = Formula(std::string(s));
                }
            }
            if (!IsEmpty(cell)) {
                if (!sheet.contains(row, column)) {
                    return in.Malformed("a value before the first tuple (BOT)");
                }
                sheet.at(row, column) = std::move(cell);
            }
            columns = std::max(columns, column + 1);
        }
        ++column;
    }
    Sheet result(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) result.at(r, c) = std::move(sheet.at(r, c));
    }
    return result;
}

std::string FormatDifSheet(const Sheet& sheet) {
    std::string out;
    auto line = [&out](std::string_view l) {
        out += l;
        out += "\r\n";
    };
    line("TABLE");
    line("0,1");
    line("\"\"");
    line("VECTORS");
    line("0," + std::to_string(sheet.columns()));
    line("\"\"");
    line("TUPLES");
    line("0," + std::to_string(sheet.rows()));
    line("\"\"");
    line("DATA");
    line("0,0");
    line("\"\"");
    for (int r = 0; r < sheet.rows(); ++r) {
        line("-1,0");
        line("BOT");
        for (int c = 0; c < sheet.columns(); ++c) {
            const Cell& cell = sheet.at(r, c);
            if (const auto* text = std::get_if<std::string>(&cell)) {
                line("1,0");
                line(StringLine(std::string_view(*text).substr(text->empty() ? 0 : 1)));
            } else if (IsEmpty(cell)) {
                line("1,0");
                line("\"\"");
            } else if (IsNumber(cell) && !std::isfinite(std::get<double>(cell))) {
                line("0,0");
                line("ERROR");
            } else {
                line("0," + NumberText(cell));
                line("V");
            }
        }
    }
    line("-1,0");
    line("EOD");
    return out;
}

Result<Sheet> ReadDifSheet(const FolderEntry& path) {
    Result<Bytes> text = sheetio::ReadFileBytes(path);
    if (!text) return std::move(text).error();
    Result<Sheet> sheet = ParseDifSheet(*text);
    if (!sheet) {
        const Error& e = sheet.error();
        return e.retold(path.path() + ": " + e.description, "ReadDifSheet");
    }
    return sheet;
}

Status WriteDifSheet(const Sheet& sheet, const FolderEntry& path, int keepVersions) {
    return sheetio::WriteFileBytes(path, FormatDifSheet(sheet), keepVersions);
}

}  // namespace kestrel
