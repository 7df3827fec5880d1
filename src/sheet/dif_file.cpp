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

  private:
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
};

// A number line "t,v": the values before and after the first comma.
bool ReadNumberLine(LineReader& in, double& t, double& v) {
    std::string_view line;
    if (!in.Read(line)) return false;
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    std::optional<double> a = sheetio::NumberPrefix(line.substr(0, comma));
    std::optional<double> b = sheetio::NumberPrefix(line.substr(comma + 1));
    if (!a || !b) return false;
    t = *a;
    v = *b;
    return true;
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

int ParseDifSheet(std::string_view text, Sheet& result) {
    LineReader in(text);
    int rows = 0;
    int columns = 0;
    std::string topic;
    while (topic != "DATA" && !in.atEnd()) {
        std::string_view line;
        in.Read(line);
        if (line.empty()) continue;
        topic = sheetio::ToUpper(line);
        double t, v;
        std::string_view ignored;
        if (!ReadNumberLine(in, t, v) || !in.Read(ignored)) return kReasonNotAllowed;
        if (topic == "VECTORS") columns = RoundCount(v);
        if (topic == "TUPLES") rows = RoundCount(v);
    }
    if (rows < 1 || columns < 1) return kReasonNotAllowed;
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
        double t, v;
        std::string_view s;
        if (!ReadNumberLine(in, t, v) || !in.Read(s)) return kReasonNotAllowed;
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
                if (!StringValue(s, label)) return kReasonNotAllowed;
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
                if (!sheet.contains(row, column)) return kReasonNotAllowed;
                sheet.at(row, column) = std::move(cell);
            }
            columns = std::max(columns, column + 1);
        }
        ++column;
    }
    result = Sheet(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) result.at(r, c) = std::move(sheet.at(r, c));
    }
    return 0;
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

int ReadDifSheet(Sheet& sheet, const std::string& path) {
    std::string text;
    if (int err = sheetio::ReadFileBytes(path, text); err != 0) return FileErrorToCode(err);
    return ParseDifSheet(text, sheet);
}

int WriteDifSheet(const Sheet& sheet, const std::string& path) {
    int err = sheetio::WriteFileBytes(path, FormatDifSheet(sheet));
    return err == 0 ? 0 : FileErrorToCode(err);
}

}  // namespace kestrel
