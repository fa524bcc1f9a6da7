// The three-way review of a live sheet: the sheet as the office holds it, its base snapshot and
// Salesforce now, compared by the diff engine; and, as a side effect, the sheet's colouring brought up to
// date. A workbook with the hidden base sheet colours itself, so only the cells of its hidden Salesforce
// copy whose value must change are written; any other workbook gets fills by paint kind, and the cells
// painted are stored so that the next review clears exactly those.
//
// Fails with the sheet read's, the base load's or the diff engine's error. Colouring is best effort: its
// failure writes one "[quillet] could not colour the sheet: {}" line to standard error and the review is
// returned all the same.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_grid.h"
#include "excel_live/live_links.h"
#include "excel_live/live_snapshots.h"
#include "salesforce/client.h"
#include "sync/diff_engine.h"
#include "sync/sync_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// What the live-sheet commands reach: Salesforce and the office.
struct LiveSheetEnv {
    SalesforceEnv salesforce;
    BridgeCall bridge;
};

// Data-sheet cell address -> "new", "edit", "conflict" or "incoming".
using PaintMap = std::map<std::string, std::string>;

// "conflict" always wins; any other kind only lands on a cell without one.
void set_paint_kind(PaintMap& map, const PositionIndex& index, std::uint64_t row_number,
                    const std::string& field, const std::string& kind);
PaintMap collect_paint_kinds(const Grid& grid, const std::vector<DiffRow>& rows);

struct RepaintPlan {
    std::vector<std::string> clear;
    std::map<std::string, std::vector<std::string>> paint;  // kinds in byte order
    bool empty() const { return clear.empty() && paint.empty(); }
};
RepaintPlan plan_repaint(const PaintMap& stored, const PaintMap& wanted);

// Hidden Salesforce-sheet address -> the value that cell must hold when it differs from the pulled one.
SfCellMap collect_salesforce_copy(const Grid& grid, const Grid& base, const std::vector<DiffRow>& rows);
// The cells to write so the hidden copy goes from `stored` to `wanted`: changed values, then the pulled
// value back into every address `wanted` no longer lists.
std::vector<std::pair<std::string, nlohmann::json>> plan_salesforce_copy(const SfCellMap& stored,
                                                                         const SfCellMap& wanted,
                                                                         const Grid& base);

// The base records keyed by their 18-character Ids, as the diff engine takes them.
BaseSnapshot diff_base_of(const BaseRecords& records);

// The sheet's snapshot id: its link's, when not empty.
std::optional<std::string> sheet_snapshot_id(const std::optional<LiveLink>& link);

Result<DiffResult> excel_live_diff(const LiveSheetEnv& env, const DbHandle& db, const std::string& workbook,
                                   const std::string& sheet, const std::string& connection_id,
                                   const std::string& object_name);

// One "setCells" cell on a sheet of the workbook ("s" left out when `sheet` is empty).
BridgeJson bridge_cell(const std::string& address, const nlohmann::json& value,
                       const std::string& sheet = {});

}  // namespace quorvel
