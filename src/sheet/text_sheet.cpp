#include "sheet/text_sheet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "common/reason_codes.h"
#include "platform/number_format.h"
#include "sheet/sheet_io.h"

namespace kestrel {

namespace {

// Splits a line at every separator outside quoted fields. A field that begins with a double
// quote runs to a closing quote that is followed (after blanks) by the separator or the line end,
// so "2,5" stays one field; a doubled quote inside is one quote of the text and never closes the
// field, whatever follows it. Without such a closing quote the field ends at the next separator.
std::vector<std::string_view> Split(std::string_view line, std::string_view sep,
                                    std::size_t& count) {
    std::vector<std::string_view> fields;
    count = 0;
    if (sep.empty()) {
        fields.push_back(line);
        count = 1;
        return fields;
    }
    bool quotesClose = true;  // false once a quoted field was found never to close
    std::size_t start = 0;
    for (;;) {
        std::size_t at = std::string_view::npos;
        bool found = false;
        std::size_t first = line.find_first_not_of(' ', start);
        if (quotesClose && first != std::string_view::npos && line[first] == '"') {
            for (std::size_t q = line.find('"', first + 1); q != std::string_view::npos;
                 q = line.find('"', q + 1)) {
                if (q + 1 < line.size() && line[q + 1] == '"') {
                    ++q;  // a doubled quote: the loop goes on after its second half
                    continue;
                }
                std::size_t k = line.find_first_not_of(' ', q + 1);
                if (k == std::string_view::npos) {
                    found = true;
                    break;
                }
                if (line.compare(k, sep.size(), sep) == 0) {
                    at = k;
                    found = true;
                    break;
                }
            }
            quotesClose = found;
        }
        if (!found) at = line.find(sep, start);
        std::string_view field = line.substr(start, at == std::string_view::npos ? at : at - start);
        if (fields.size() < static_cast<std::size_t>(kMaxSheetColumns)) fields.push_back(field);
        ++count;
        if (at == std::string_view::npos) break;
        start = at + sep.size();
    }
    return fields;
}

std::string CellText(const Cell& cell, char decimal) {
    if (const auto* i = std::get_if<int16_t>(&cell)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&cell)) return sheetio::GeneralNumberText(*d, decimal);
    if (const auto* s = std::get_if<std::string>(&cell)) return s->empty() ? *s : s->substr(1);
    return {};
}

}  // namespace

std::string PadLeft(std::string_view text, std::size_t n, char fill) {
    if (text.size() >= n) return std::string(text.substr(0, n));
    return std::string(n - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, std::size_t n, char fill) {
    if (text.size() >= n) return std::string(text.substr(0, n));
    return std::string(text) + std::string(n - text.size(), fill);
}

Cell CellFromText(std::string_view s) {
    if (std::optional<double> d = sheetio::ParseNumber(s, UserNumberFormat().decimal)) {
        if (*d == std::trunc(*d) && std::fabs(*d) < 32768) return static_cast<int16_t>(*d);
        return *d;
    }
    return Label(std::string(s.substr(0, kMaxCellText)));
}

std::string DetectSeparator(std::string_view line) {
    if (line.empty()) return {};
    if (line[0] == '"') {
        // The closing quote of the first field; a doubled quote inside it is part of the text.
        std::size_t q = line.find('"', 1);
        while (q != std::string_view::npos && q + 1 < line.size() && line[q + 1] == '"') {
            q = line.find('"', q + 2);
        }
        if (q == std::string_view::npos) return {};
        std::size_t next = line.find_first_not_of(' ', q + 1);
        if (next == std::string_view::npos) return {};
        return std::string(1, line[next]);
    }
    std::size_t semi = line.find(';');
    std::size_t comma = line.find(',');
    if (semi == std::string_view::npos && comma == std::string_view::npos) return {};
    return semi < comma ? ";" : ",";
}

Sheet ParseDelimitedSheet(std::string_view text, std::string& separator) {
    std::vector<std::string_view> lines = sheetio::SplitLines(text, kMaxSheetRows);
    std::vector<std::vector<std::string_view>> rows;
    std::size_t widest = 1;
    for (std::string_view line : lines) {
        if (line.empty()) {
            rows.emplace_back();  // an empty line leaves its row empty
            continue;
        }
        if (separator.empty()) separator = DetectSeparator(line);
        std::size_t count = 0;
        rows.push_back(Split(line, separator, count));
        widest = std::max(widest, count);
    }
    Sheet sheet(static_cast<int>(std::max<std::size_t>(rows.size(), 1)),
                static_cast<int>(std::min<std::size_t>(widest, kMaxSheetColumns)));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::string_view s = sheetio::TrimBlanks(rows[r][c]);
            std::string field(s);
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
                // A quoted field: the quotes go, and a doubled quote inside stands for one.
                field.clear();
                for (std::size_t i = 1; i + 1 < s.size(); ++i) {
                    field += s[i];
                    if (s[i] == '"' && s[i + 1] == '"' && i + 2 < s.size()) ++i;
                }
            }
            sheet.at(static_cast<int>(r), static_cast<int>(c)) = CellFromText(field);
        }
    }
    return sheet;
}

Sheet ParseFixedWidthSheet(std::string_view text) {
    std::vector<std::string_view> lines = sheetio::SplitLines(text, kMaxSheetRows);
    std::size_t longest = 0;
    for (std::string_view l : lines) longest = std::max(longest, l.size());
    std::string mask(longest, ' ');
    for (std::string_view l : lines) {
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (l[i] != ' ') mask[i] = 'x';
        }
    }
    std::vector<std::size_t> starts;
    std::size_t p = 0;
    while (p < mask.size() && starts.size() < static_cast<std::size_t>(kMaxSheetColumns)) {
        while (p < mask.size() && mask[p] == ' ') ++p;
        if (p >= mask.size()) break;
        starts.push_back(p);
        while (p < mask.size() && mask[p] != ' ') ++p;
    }
    starts.push_back(mask.size());  // the end mark
    const std::size_t columns = starts.size() - 1;
    Sheet sheet(static_cast<int>(std::max<std::size_t>(lines.size(), 1)),
                static_cast<int>(std::max<std::size_t>(columns, 1)));
    for (std::size_t r = 0; r < lines.size(); ++r) {
        std::string_view line = lines[r];
        for (std::size_t c = 0; c < columns; ++c) {
            std::string_view field;
            if (starts[c] < line.size()) field = line.substr(starts[c], starts[c + 1] - starts[c]);
            sheet.at(static_cast<int>(r), static_cast<int>(c)) =
                CellFromText(sheetio::TrimBlanks(field));
        }
    }
    return sheet;
}

std::string FormatTextSheet(const Sheet& sheet, int32_t format) {
    std::string out;
    if (!sheet.sized()) return out;
    const char decimal = UserNumberFormat().decimal;
    std::vector<std::size_t> widths(static_cast<std::size_t>(sheet.columns()), 0);
    if (format == kSheetTxt) {
        for (int r = 0; r < sheet.rows(); ++r) {
            for (int c = 0; c < sheet.columns(); ++c) {
                auto& w = widths[static_cast<std::size_t>(c)];
                w = std::max(w, CellText(sheet.at(r, c), decimal).size());
            }
        }
    }
    for (int r = 0; r < sheet.rows(); ++r) {
        for (int c = 0; c < sheet.columns(); ++c) {
            const Cell& cell = sheet.at(r, c);
            const std::string text = CellText(cell, decimal);
            switch (format) {
                case kSheetCsv: {
                    // Every field quoted; a quote inside is doubled, as CSV readers expect.
                    out += '"';
                    for (char ch : text)
                        out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                    out += "\",";
                    break;
                }
                case kSheetTxt: {
                    const std::size_t w = widths[static_cast<std::size_t>(c)];
                    if (IsText(cell)) {
                        // The blank goes after the text, so that a text column never runs into
                        // a number column that follows it.
                        out += PadLeft(text, w + 1, ' ') + ' ';
                    } else {
                        out += PadRight(text, w + 1, ' ') + ' ';
                    }
                    break;
                }
                default:
                    out += text + '\t';
                    break;
            }
        }
        out += "\r\n";
    }
    return out;
}

Result<Sheet> ReadDelimitedSheet(const FolderEntry& path, std::string& separator) {
    Result<Bytes> text = sheetio::ReadFileBytes(path, kMaxSheetRows);
    if (!text) return std::move(text).error();
    return ParseDelimitedSheet(*text, separator);
}

Result<Sheet> ReadFixedWidthSheet(const FolderEntry& path) {
    Result<Bytes> text = sheetio::ReadFileBytes(path, kMaxSheetRows);
    if (!text) return std::move(text).error();
    return ParseFixedWidthSheet(*text);
}

Status WriteTextSheet(const Sheet& sheet, const FolderEntry& path, int32_t format,
                      int keepVersions) {
    if (format != kSheetCsv && format != kSheetTxt && format != kSheetTxtTab) {
        return Error{
            kErrBadHandle,
            path.path() + ": format " + std::to_string(format) + " is no text sheet format",
            "WriteTextSheet"};
    }
    return sheetio::WriteFileBytes(path, FormatTextSheet(sheet, format), keepVersions);
}

}  // namespace kestrel
