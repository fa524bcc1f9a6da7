// excel_live_take_salesforce.
#include "excel_live/live_take.h"

#include "core/clock.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_workbook.h"
#include "excel_live/snapshot_lock.h"
#include "sync/record_id.h"

#include <set>

namespace quorvel {

std::optional<std::string> base_key_of(const BaseRecords& records, const std::string& id) {
    if (records.count(id)) return id;
    const std::string wanted = to_case_safe_id(id);
    for (const auto& [key, fields] : records)
        if (to_case_safe_id(key) == wanted) return key;
    return std::nullopt;
}

std::vector<CellWrite> choose_cell_writes(const Grid& grid, const std::vector<DiffRow>& rows,
                                          bool include_conflicts) {
    const PositionIndex index = index_rows_by_position(grid);
    std::vector<CellWrite> writes;
    for (const DiffRow& row : rows) {
        if (!row.id) continue;
        auto add = [&](const std::string& field, const nlohmann::json& value) {
            if (auto address = cell_address_by_position(index, row.row_number, field))
                writes.push_back({*address, *row.id, field, value});
        };
        for (const FieldChange& change : row.incoming)
            add(change.field, change.new_value);
        if (include_conflicts)
            for (const FieldConflict& conflict : row.conflicts)
                add(conflict.field, conflict.salesforce_value);
    }
    return writes;
}

Result<TakeResult> excel_live_take_salesforce(const LiveSheetEnv& env, const DbHandle& db,
                                              const std::string& workbook, const std::string& sheet,
                                              const std::string& connection_id,
                                              const std::string& object_name, bool include_conflicts) {
    std::optional<SnapshotLock> held;
    QV_TRY_ASSIGN(LiveSheet live, read_live_sheet_locked(env.bridge, workbook, sheet, object_name, held));
    const auto snapshot_id = sheet_snapshot_id(live.link);
    if (!snapshot_id) return make_app_error(codes::kValidation, kNoSnapshotMessage);
    QV_TRY_ASSIGN(auto loaded,
                  load_base_records(db, *snapshot_id, connection_id, object_name, now_unix_seconds()));
    if (!loaded) return make_app_error(codes::kValidation, kMissingSnapshotMessage);
    BaseRecords base = std::move(*loaded);
    const BaseSnapshot snapshot = diff_base_of(base);
    QV_TRY_ASSIGN(DiffResult diff, diff_against_salesforce(env.salesforce, db, connection_id, object_name,
                                                           live.file, &snapshot));

    const std::vector<CellWrite> writes = choose_cell_writes(live.grid, diff.rows, include_conflicts);
    if (writes.empty()) return TakeResult{};

    BridgeJson cells = BridgeJson::array();
    for (const CellWrite& write : writes)
        cells.push_back(bridge_cell(write.address, write.value));
    SfCellMap sf_cells = load_sf_cells(db, *snapshot_id);
    if (live.base) {
        const IdIndex index = index_rows_by_id(*live.base);
        for (const CellWrite& write : writes) {
            auto address = cell_address_by_id(index, write.id, write.field);
            if (!address) continue;
            cells.push_back(bridge_cell(*address, write.value, kBaseSheetName));
            cells.push_back(bridge_cell(*address, write.value, kSfSheetName));
            sf_cells.erase(*address);
        }
    }
    QV_TRY_STATUS(
        run_bridge_task(env.bridge, "setCells",
                        BridgeJson{{"workbook", workbook}, {"sheet", sheet}, {"cells", std::move(cells)}}));
    QV_TRY_STATUS(save_sf_cells(db, *snapshot_id, sf_cells));

    std::set<std::string> moved;
    for (const CellWrite& write : writes) {
        auto key = base_key_of(base, write.id);
        if (!key) continue;
        base[*key][write.field] = write.value;
        moved.insert(*key);
    }
    QV_TRY_STATUS(save_base_records(db, *snapshot_id, base, now_unix_seconds()));
    return TakeResult{writes.size(), moved.size()};
}

}  // namespace quorvel
