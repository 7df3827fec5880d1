#include "sheet/wks_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/file_ops.h"
#include "sheet/sheet_io.h"
#include "sheet/wks_formula.h"

namespace kestrel {

namespace {

constexpr int kTypeInteger = 13;
constexpr int kTypeNumber = 14;
constexpr int kTypeLabel = 15;
constexpr int kTypeFormula = 16;
constexpr std::size_t kMaxBody = 0xFFFF;

void AppendRecord(Bytes& out, int type, std::string_view body) {
    out += Int16ToBytes(static_cast<int16_t>(type));
    out += Int16ToBytes(static_cast<int16_t>(static_cast<uint16_t>(body.size())));
    out += body;
}

Bytes CellHeader(uint8_t format, int row, int column) {
    Bytes b(1, static_cast<char>(format));
    b += Int16ToBytes(static_cast<int16_t>(column));
    b += Int16ToBytes(static_cast<int16_t>(row));
    return b;
}

}  // namespace

int16_t BytesToInt16(std::string_view bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) |
                                                      (static_cast<uint8_t>(bytes[1]) << 8)));
}

Bytes Int16ToBytes(int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    return Bytes{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

double BytesToDouble(std::string_view bytes) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

Bytes DoubleToBytes(double value) {
    uint64_t u;
    std::memcpy(&u, &value, 8);
    Bytes b(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return b;
}

Sheet ParseWksSheet(std::string_view bytes) {
    std::vector<Cell> grid(kMaxSheetRows * kMaxSheetColumns);
    int maxRow = 0;
    int maxCol = 0;
    std::size_t pos = 0;
    while (bytes.size() - pos >= 4) {
        const int type = static_cast<uint16_t>(BytesToInt16(bytes.substr(pos, 2)));
        const std::size_t length = static_cast<uint16_t>(BytesToInt16(bytes.substr(pos + 2, 2)));
        pos += 4;
        // A truncated last record keeps what the file holds of it.
        std::string_view body = bytes.substr(pos, std::min(length, bytes.size() - pos));
        pos += body.size();
        if (type < kTypeInteger || type > kTypeFormula || body.size() < 5) continue;
        const int column = BytesToInt16(body.substr(1, 2));
        const int row = BytesToInt16(body.substr(3, 2));
        if (column < 0 || column >= kMaxSheetColumns || row < 0 || row >= kMaxSheetRows) continue;
        Cell cell;
        switch (type) {
            case kTypeInteger:
                if (body.size() < 7) continue;
                cell = BytesToInt16(body.substr(5, 2));
                break;
            case kTypeNumber: {
                if (body.size() < 13) continue;
                double v = BytesToDouble(body.substr(5, 8));
                // Lotus keeps its ERR and NA values as NaN: shown as the formula ERR.
                cell = std::isfinite(v) ? Cell(v) : Formula("ERR");
                break;
            }
            case kTypeLabel: {
                if (body.size() < 6) continue;
                std::string_view text = body.substr(6);
                text = text.substr(0, text.find('\0'));
                cell = Label(std::string(text));
                break;
            }
            case kTypeFormula: {
                if (body.size() < 15) continue;
                FormulaOrigin origin{static_cast<int16_t>(row), static_cast<int16_t>(column)};
                cell = Formula(DecodeWksFormula(body.substr(15), origin));
                break;
            }
        }
        maxRow = std::max(maxRow, row);
        maxCol = std::max(maxCol, column);
        grid[static_cast<std::size_t>(row * kMaxSheetColumns + column)] = std::move(cell);
    }
    Sheet sheet(maxRow + 1, maxCol + 1);
    for (int r = 0; r <= maxRow; ++r) {
        for (int c = 0; c <= maxCol; ++c) {
            sheet.at(r, c) = std::move(grid[static_cast<std::size_t>(r * kMaxSheetColumns + c)]);
        }
    }
    return sheet;
}

Bytes FormatWksSheet(const Sheet& sheet) {
    Bytes out;
    AppendRecord(out, 0, Int16ToBytes(0x0404));
    for (int r = 0; r < sheet.rows(); ++r) {
        for (int c = 0; c < sheet.columns(); ++c) {
            const Cell& cell = sheet.at(r, c);
            if (const auto* text = std::get_if<std::string>(&cell)) {
                if (IsFormula(cell)) {
                    FormulaOrigin origin{static_cast<int16_t>(r), static_cast<int16_t>(c)};
                    Bytes code = EncodeWksFormula(std::string_view(*text).substr(1), origin);
                    if (code.size() + 15 > kMaxBody) code = {static_cast<char>(kWksErrFunction), 3};
                    // The value the Organiser computed, for programs that show it without
                    // recalculating; 0 when none came.
                    Bytes body = CellHeader(0xF1, r, c) +
                                 DoubleToBytes(sheet.cachedValue(r, c).value_or(0.0)) +
                                 Int16ToBytes(static_cast<int16_t>(code.size())) + code;
                    AppendRecord(out, kTypeFormula, body);
                } else {
                    std::string_view t = std::string_view(*text).substr(text->empty() ? 0 : 1);
                    t = t.substr(0, std::min(t.size(), kMaxBody - 7));
                    Bytes body = CellHeader(0xFF, r, c) + "'" + std::string(t) + '\0';
                    AppendRecord(out, kTypeLabel, body);
                }
            } else if (const auto* d = std::get_if<double>(&cell)) {
                AppendRecord(out, kTypeNumber, CellHeader(0xFF, r, c) + DoubleToBytes(*d));
            } else if (const auto* i = std::get_if<int16_t>(&cell)) {
                AppendRecord(out, kTypeInteger, CellHeader(0xFF, r, c) + Int16ToBytes(*i));
            }
        }
    }
    AppendRecord(out, 1, {});
    return out;
}

Result<Sheet> ReadWksSheet(const FolderEntry& path) {
    Result<Bytes> bytes = sheetio::ReadFileBytes(path);
    if (!bytes && bytes.error().errnum == ENOENT) {
        // A missing file is no error: it is created empty and holds an empty sheet.
        Result<UniqueFd> created = path.Open(O_WRONLY | O_CREAT | O_EXCL);
        if (!created) return std::move(created).error();
        bytes = Bytes();
    }
    if (!bytes) return std::move(bytes).error();
    return ParseWksSheet(*bytes);
}

Status WriteWksSheet(const Sheet& sheet, const FolderEntry& path, int keepVersions) {
    return sheetio::WriteFileBytes(path, FormatWksSheet(sheet), keepVersions);
}

}  // namespace kestrel
