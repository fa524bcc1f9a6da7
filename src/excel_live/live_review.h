// The three-way review of a live sheet: the sheet as the office holds it, its base snapshot and
// Salesforce now, compared by the diff engine; and, as a side effect, the sheet's colouring brought up to
// date. A workbook with the hidden base sheet colours itself, so only the cells of its hidden Salesforce
// copy whose value must change are written; any other workbook gets fills by paint kind, and the cells
// painted are stored so that the next review clears exactly those.
//
// The sheet is read with its snapshot's lock held, so no take or rebase changes it between the read and the
// review. A sheet without a base to compare with (no snapshot, a snapshot gone, or one of another org or
// object) is still reviewed, two ways, and the result says why (`two_way_reason`), since every difference
// then shows as the user's edit.
//
// Fails with the sheet read's, the base load's or the diff engine's error. Colouring is best effort: its
// failure writes one "[quillet] could not colour the sheet: {}" line to standard error and the review is
// returned all the same.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/compact_grid.h"
#include "excel_live/live_grid.h"
#include "excel_live/live_links.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_snapshots.h"
#include "excel_live/snapshot_lock.h"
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
    // The review's read of the sheet, its answer left as text; none: `bridge`'s answers as their text.
    BridgeTextCall bridge_text = {};
};

// Data-sheet cell address -> "new", "edit", "conflict" or "incoming".
using PaintMap = std::map<std::string, std::string>;

// "conflict" always wins; any other kind only lands on a cell without one.
void set_paint_kind(PaintMap& map, const PositionIndex& index, std::uint64_t row_number,
                    const std::string& field, const std::string& kind);
PaintMap collect_paint_kinds(const Grid& grid, const std::vector<DiffRow>& rows);
PaintMap collect_paint_kinds(const CompactGrid& grid, const std::vector<DiffRow>& rows);

struct RepaintPlan {
    std::vector<std::string> clear;
    std::map<std::string, std::vector<std::string>> paint;  // kinds in byte order
    bool empty() const { return clear.empty() && paint.empty(); }
};
RepaintPlan plan_repaint(const PaintMap& stored, const PaintMap& wanted);

// Hidden Salesforce-sheet address -> the value that cell must hold when it differs from the pulled one.
SfCellMap collect_salesforce_copy(const Grid& grid, const Grid& base, const std::vector<DiffRow>& rows);
SfCellMap collect_salesforce_copy(const CompactGrid& grid, const CompactGrid& base,
                                  const std::vector<DiffRow>& rows);
// The cells to write so the hidden copy goes from `stored` to `wanted`: changed values, then the pulled
// value back into every address `wanted` no longer lists.
std::vector<std::pair<std::string, nlohmann::json>> plan_salesforce_copy(const SfCellMap& stored,
                                                                         const SfCellMap& wanted,
                                                                         const Grid& base);
std::vector<std::pair<std::string, nlohmann::json>> plan_salesforce_copy(const SfCellMap& stored,
                                                                         const SfCellMap& wanted,
                                                                         const CompactGrid& base);

// The base records keyed by their 18-character Ids, as the diff engine takes them.
BaseSnapshot diff_base_of(const BaseRecords& records);

// The sheet's snapshot id: its link's, when not empty.
std::optional<std::string> sheet_snapshot_id(const std::optional<LiveLink>& link);

// Why a review had no base (DiffResult::two_way_reason): the sheet names no snapshot or one no longer
// stored; or the stored one was taken from another connection or object than the one compared with.
inline constexpr const char* kTwoWayNoBase = "no_base";
inline constexpr const char* kTwoWayOtherSource = "other_source";

inline constexpr const char* kSheetMovedMessage =
    "The sheet's link changed while Quorvel was reading it. Try again.";

// Reads the sheet with its snapshot's lock in `held`: the links of the office's "status" name the
// snapshot, its lock is taken, and only then is the sheet read; should the sheet read name another
// snapshot, that one is locked and the sheet read again (kSheetMovedMessage after three tries). A sheet
// without a snapshot is read with nothing held.
Result<LiveSheet> read_live_sheet_locked(const BridgeCall& call, const std::string& workbook,
                                         const std::string& sheet,
                                         const std::optional<std::string>& object_name,
                                         std::optional<SnapshotLock>& held, bool file_rows = true);

Result<DiffResult> excel_live_diff(const LiveSheetEnv& env, const DbHandle& db, const std::string& workbook,
                                   const std::string& sheet, const std::string& connection_id,
                                   const std::string& object_name);

// One "setCells" cell on a sheet of the workbook ("s" left out when `sheet` is empty).
BridgeJson bridge_cell(const std::string& address, const nlohmann::json& value,
                       const std::string& sheet = {});

}  // namespace quorvel
