#pragma once
// "PLAN" moves the Organiser's spreadsheet cell by cell: from the Organiser into a PC file of
// the chosen format (WKS, DIF, CSV, TXT, TXT(tab)), or from such a file to the Organiser.
// "PLANM" answers with the menu of the formats the PC offers.
//
// Promises: every failure is one DISCON with its reason code and ends the request; a message
// shorter than its fixed bytes gets DISCON 190; the sheet is dropped whenever the request ends.
#include <cstdint>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/folder_entry.h"
#include "common/result.h"
#include "services/service_host.h"
#include "sheet/sheet.h"

namespace kestrel {

// PLAN's part of the service session.
struct PlanSession {
    int16_t PlanPhase = 0;  // 0 idle, 1 waiting for the header, 2 header accepted, 3 cells
    bool PlanToOrganiser = false;
    Sheet PlanCells;
    int32_t PlanFormat = 0;
    FolderEntry PlanPath;  // the sheet file, reached through its folder's descriptor
    int16_t PlanRow = 0;   // the current cell, 0-based
    int16_t PlanColumn = 0;
    bool PlanEnded = false;  // the end of the sheet was sent
};

// Cell kinds of the cell message.
inline constexpr uint8_t kPlanText = 34;
inline constexpr uint8_t kPlanNumber = 135;
inline constexpr uint8_t kPlanEndOfSheet = 254;

class PlanService final : public Service {
  public:
    explicit PlanService(ServiceHost& host) : host_(host) {}
    void Handle(int& event, const Bytes& data) override;
    const PlanSession& session() const { return session_; }

  private:
    void Header(int& event, const Bytes& data);
    void Size(int& event, const Bytes& data);
    void ReceiveCell(int& event, const Bytes& data);
    void SendNextCell();
    void Fail(int& event, int reason);
    // The reason code of a failed file or sheet operation.
    void Fail(int& event, const Error& error);
    void Reply(const Bytes& payload);

    ServiceHost& host_;
    PlanSession session_;
};

class PlanMenuService final : public Service {
  public:
    explicit PlanMenuService(ServiceHost& host) : host_(host) {}
    void Handle(int& event, const Bytes& data) override;

  private:
    ServiceHost& host_;
};

// The PLANM reply: per offered format its name's length, the name, 0 and the format number;
// then 0.
[[nodiscard]] Bytes PlanMenuReply();
// The cell a value message from the Organiser gives for a format (empty: nothing to store).
[[nodiscard]] Cell PlanCellFromOrganiser(uint8_t kind, const std::string& text, int32_t format);
// The kind and text of a cell message to the Organiser (kind 0, no text, for an empty cell).
[[nodiscard]] std::pair<uint8_t, std::string> PlanCellToOrganiser(const Cell& cell);
// What sending the sheet cell by cell moves: each non-empty cell's text and its three bytes.
[[nodiscard]] int64_t SheetBytesToSend(const Sheet& sheet);

}  // namespace kestrel
