#include "services/plan_service.h"

#include <cmath>
#include <optional>

#include "common/reason_codes.h"
#include "services/name_mapping.h"
#include "sheet/sheet_io.h"

namespace kestrel {

Bytes PlanMenuReply() {
    Bytes reply;
    for (int32_t format = kSheetXls; format <= kSheetTxtTab; ++format) {
        if (format == kSheetXls ? !XlsAvailable() : !HasSheetConverter(format)) continue;
        const std::string name = FormatName(format, true);
        reply += static_cast<char>(name.size());
        reply += name;
        reply += '\0';
        reply += static_cast<char>(format);
    }
    reply += '\0';
    return reply;
}

void PlanMenuService::Handle(int& event, const Bytes& /*data*/) {
    if (event == kEventStart) {
        host_.SendFrame(kFrameData, PlanMenuReply());
    } else {
        event = kEventAbort;
    }
}

Cell PlanCellFromOrganiser(uint8_t kind, const std::string& text, int32_t format) {
    if (kind == kPlanText) return Label(text);
    if (!text.empty() && text[0] == '=') return KeepsFormulas(format) ? Cell(text) : Cell{};
    std::optional<double> v = sheetio::NumberPrefix(text);
    if (!v) return Cell{};  // beyond the range of a double: nothing to store
    if (text.find('.') != std::string::npos || std::fabs(*v) >= 32768 || *v != std::trunc(*v)) {
        return *v;
    }
    return static_cast<int16_t>(*v);
}

void PlanService::Handle(int& event, const Bytes& data) {
    switch (event) {
        case kEventStart:
            session_ = PlanSession{};
            Reply({});
            session_.PlanPhase = 1;
            break;
        case kEventData:
            if (session_.PlanPhase == 1) {
                Header(event, data);
            } else if (session_.PlanPhase >= 2 && session_.PlanToOrganiser) {
                SendNextCell();
            } else if (session_.PlanPhase == 2) {
                Size(event, data);
            } else if (session_.PlanPhase == 3) {
                ReceiveCell(event, data);
            } else {
                Fail(event, kReasonBadRequest);
            }
            break;
        default:
            break;
    }
    if (event == kEventAbort) session_ = PlanSession{};
}

void PlanService::Fail(int& event, int reason) {
    host_.SendFrame(kFrameDiscon, Bytes(1, static_cast<char>(reason)));
    event = kEventAbort;
}

void PlanService::Fail(int& event, const Error& error) {
    Fail(event, FileErrorToCode(error));
}

void PlanService::Reply(const Bytes& payload) {
    host_.SendFrame(kFrameData, payload);
}

void PlanService::Header(int& event, const Bytes& data) {
    if (data.empty()) return Fail(event, kReasonBadRequest);
    const auto b = static_cast<uint8_t>(data[0]);
    session_.PlanToOrganiser = b < 128;
    session_.PlanFormat = b & 127;
    // A format without reader and writer would leave an empty file and report success.
    if (!HasSheetConverter(session_.PlanFormat)) return Fail(event, kReasonBadRequest);
    std::string name = data.substr(1);
    // Every failure from here on refuses this sheet.
    auto refuse = [&](int reason) {
        Fail(event, reason);
        host_.fileRefused(
            {.activity = Activity::Downld,
             .direction = session_.PlanToOrganiser ? Direction::Sent : Direction::Received,
             .name = data.substr(1),
             .path = session_.PlanPath.path(),
             .size = std::nullopt},
            reason);
    };
    // A name that stands for a folder would become a hidden file with the extension alone.
    if (!NamesAFile(name)) return refuse(kReasonNotFound);
    if (!HasExtension(name)) name += "." + FormatName(session_.PlanFormat, false);
    session_.PlanPath = LocateOrganiserName(host_, name, session_.PlanToOrganiser, false);
    if (session_.PlanPath.empty()) return refuse(kReasonNotFound);

    if (session_.PlanToOrganiser) {
        if (Status s = ImportSheet(session_.PlanCells, session_.PlanPath, session_.PlanFormat);
            !s) {
            return refuse(FileErrorToCode(s.error()));
        }
        host_.fileOpened({.activity = Activity::Upload,
                          .direction = Direction::Sent,
                          .name = data.substr(1),
                          .path = session_.PlanPath.path(),
                          .size = SheetBytesToSend(session_.PlanCells)});
        Reply(Bytes(1, '\0'));
        session_.PlanRow = 0;
        session_.PlanColumn = -1;
    } else {
        // The old file stays untouched: the sheet replaces it only once it is complete, at the
        // end of the sheet.
        if (Status s = sheetio::ProveWritable(session_.PlanPath); !s) {
            return refuse(FileErrorToCode(s.error()));
        }
        host_.fileOpened({.activity = Activity::Downld,
                          .direction = Direction::Received,
                          .name = data.substr(1),
                          .path = session_.PlanPath.path(),
                          .size = std::nullopt});
        Reply(Bytes(1, '\0'));
    }
    session_.PlanPhase = 2;
}

void PlanService::Size(int& event, const Bytes& data) {
    if (data.size() < 2) return Fail(event, kReasonBadRequest);
    Reply(Bytes(1, '\0'));
    session_.PlanColumn = static_cast<int16_t>(static_cast<uint8_t>(data[0]) - 1);
    session_.PlanRow = static_cast<int16_t>(static_cast<uint8_t>(data[1]) - 1);
    if (session_.PlanColumn >= 0 && session_.PlanRow >= 0) {
        // A sheet the Organiser announces larger than 99 x 26 keeps only what fits.
        session_.PlanCells = Sheet(session_.PlanRow + 1, session_.PlanColumn + 1);
    }
    host_.bytesMoved(Direction::Received, 2);
    session_.PlanPhase = 3;
}

void PlanService::ReceiveCell(int& event, const Bytes& data) {
    if (data.size() == 1 && static_cast<uint8_t>(data[0]) == kPlanEndOfSheet) {
        if (session_.PlanEnded) return Reply(Bytes{static_cast<char>(kPlanEndOfSheet), 0});
        if (Status s = ExportSheet(session_.PlanCells, session_.PlanPath, session_.PlanFormat,
                                   host_.KeepVersions());
            !s) {
            return Fail(event, s.error());
        }
        // Counted once it is stored: a sheet that could not be written was not received.
        host_.fileDone(Direction::Received);
        session_.PlanEnded = true;
        return Reply(Bytes{static_cast<char>(kPlanEndOfSheet), 0});
    }
    if (data.size() < 3) return Fail(event, kReasonBadRequest);
    const int column = static_cast<uint8_t>(data[0]);
    const int row = static_cast<uint8_t>(data[1]);
    const auto kind = static_cast<uint8_t>(data[2]);
    // Cells outside the announced size, or after the sheet was written, are not kept. A cell
    // that has a value keeps it; the number that follows a formula is the formula's result.
    if (!session_.PlanEnded && session_.PlanCells.contains(row, column)) {
        Cell& cell = session_.PlanCells.at(row, column);
        Cell value = PlanCellFromOrganiser(kind, data.substr(3), session_.PlanFormat);
        if (IsEmpty(cell)) {
            cell = std::move(value);
        } else if (IsFormula(cell) && (IsInteger(value) || IsNumber(value))) {
            session_.PlanCells.setCachedValue(
                row, column, IsInteger(value) ? std::get<int16_t>(value) : std::get<double>(value));
        }
    }
    host_.bytesMoved(Direction::Received, static_cast<int64_t>(data.size()));
    Reply(Bytes(1, '\0'));
}

void PlanService::SendNextCell() {
    const Bytes end{static_cast<char>(kPlanEndOfSheet), 0};
    if (session_.PlanEnded) return Reply(end);  // asked again after the end
    const Sheet& sheet = session_.PlanCells;
    for (;;) {
        ++session_.PlanColumn;
        if (session_.PlanColumn >= sheet.columns() || session_.PlanColumn >= kMaxSheetColumns) {
            session_.PlanColumn = 0;
            ++session_.PlanRow;
        }
        if (session_.PlanRow >= sheet.rows() || session_.PlanRow >= kMaxSheetRows) {
            host_.fileDone(Direction::Sent);
            session_.PlanEnded = true;
            return Reply(end);
        }
        if (!IsEmpty(sheet.at(session_.PlanRow, session_.PlanColumn))) break;
    }
    const auto [kind, text] = PlanCellToOrganiser(sheet.at(session_.PlanRow, session_.PlanColumn));
    Bytes payload{static_cast<char>(session_.PlanColumn), static_cast<char>(session_.PlanRow),
                  static_cast<char>(kind)};
    payload += text;
    Reply(payload);
    host_.bytesMoved(Direction::Sent, static_cast<int64_t>(text.size()) + 3);
}

std::pair<uint8_t, std::string> PlanCellToOrganiser(const Cell& cell) {
    if (const auto* d = std::get_if<double>(&cell)) return {kPlanNumber, FormatSheetNumber(*d)};
    if (const auto* i = std::get_if<int16_t>(&cell)) return {kPlanNumber, std::to_string(*i)};
    if (const auto* s = std::get_if<std::string>(&cell)) {
        if (!s->empty() && (*s)[0] == '\'') return {kPlanText, s->substr(1)};
        if (!s->empty() && (*s)[0] == '=') return {kPlanNumber, *s};
    }
    return {0, {}};
}

int64_t SheetBytesToSend(const Sheet& sheet) {
    int64_t total = 0;
    for (int r = 0; r < sheet.rows() && r < kMaxSheetRows; ++r) {
        for (int c = 0; c < sheet.columns() && c < kMaxSheetColumns; ++c) {
            const Cell& cell = sheet.at(r, c);
            if (!IsEmpty(cell))
                total += static_cast<int64_t>(PlanCellToOrganiser(cell).second.size()) + 3;
        }
    }
    return total;
}

}  // namespace kestrel
