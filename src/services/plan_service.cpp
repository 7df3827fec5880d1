#include "services/plan_service.h"


#include <cerrno>
#include <cmath>
#include <optional>

#include "common/reason_codes.h"
#include "services/name_mapping.h"
#include "sheet/sheet_io.h"

namespace kestrel {

namespace {

// True when the name ends in an extension of at most four characters.
bool HasExtension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.size() - dot - 1 <= 4;
}

// Creates or empties the file, proving that it can be written. Returns 0 or an errno value.

}  // namespace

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
    if (!HasExtension(name)) name += "." + FormatName(session_.PlanFormat, false);
    session_.PlanPath = MapOrganiserName(host_, name, session_.PlanToOrganiser, false);
    if (session_.PlanPath.empty()) return Fail(event, kReasonNotFound);

    if (session_.PlanToOrganiser) {
        int r = ImportSheet(session_.PlanCells, session_.PlanPath, session_.PlanFormat);
        if (r != 0) return Fail(event, r);
        host_.setState(kStateUpload);
        host_.setCurrentFile(session_.PlanPath);
        Reply(Bytes(1, '\0'));
        session_.PlanRow = 0;
        session_.PlanColumn = -1;
    } else {
        if (int err = sheetio::WriteFileBytes(session_.PlanPath, {}); err != 0) {
            return Fail(event, FileErrorToCode(err));
        }
        host_.setState(kStateDownld);
        host_.setCurrentFile(session_.PlanPath);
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
    host_.SetStats(1, 2);
    session_.PlanPhase = 3;
}

void PlanService::ReceiveCell(int& event, const Bytes& data) {
    if (data.size() == 1 && static_cast<uint8_t>(data[0]) == kPlanEndOfSheet) {
        if (session_.PlanEnded) return Reply(Bytes{static_cast<char>(kPlanEndOfSheet), 0});
        host_.SetStats(3, 1);
        int r = ExportSheet(session_.PlanCells, session_.PlanPath, session_.PlanFormat);
        if (r != 0) return Fail(event, r);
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
    host_.SetStats(1, static_cast<int>(data.size()));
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
            host_.SetStats(4, 1);
            session_.PlanEnded = true;
            return Reply(end);
        }
        if (!IsEmpty(sheet.at(session_.PlanRow, session_.PlanColumn))) break;
    }
    const Cell& cell = sheet.at(session_.PlanRow, session_.PlanColumn);
    uint8_t kind = 0;
    std::string text;
    if (const auto* d = std::get_if<double>(&cell)) {
        kind = kPlanNumber;
        text = FormatSheetNumber(*d);
    } else if (const auto* i = std::get_if<int16_t>(&cell)) {
        kind = kPlanNumber;
        text = std::to_string(*i);
    } else if (const auto* s = std::get_if<std::string>(&cell)) {
        if (!s->empty() && (*s)[0] == '\'') {
            kind = kPlanText;
            text = s->substr(1);
        } else if (!s->empty() && (*s)[0] == '=') {
            kind = kPlanNumber;
            text = *s;
        }
    }
    Bytes payload{static_cast<char>(session_.PlanColumn), static_cast<char>(session_.PlanRow),
                  static_cast<char>(kind)};
    payload += text;
    Reply(payload);
    host_.SetStats(2, static_cast<int>(text.size()) + 3);
}

}  // namespace kestrel
