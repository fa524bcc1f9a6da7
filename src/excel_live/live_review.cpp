// excel_live_diff with its two ways of colouring the sheet.
#include "excel_live/live_review.h"

#include "core/clock.h"
#include "excel_live/live_grid_rows.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_status.h"
#include "excel_live/live_workbook.h"
#include "excel_live/snapshot_lock.h"
#include "sync/record_id.h"

#include <cstdio>

namespace quorvel {
namespace {

// The data sheet's own cell for a review row and field; none when the row or heading is not there.
std::optional<nlohmann::json> sheet_cell(const CompactGrid& grid, const PositionIndex& index,
                                         std::uint64_t row_number, const std::string& field) {
    auto column = index.columns.find(field);
    if (column == index.columns.end() || row_number < 2 || row_number - 2 >= index.row_numbers.size())
        return std::nullopt;
    const std::size_t row = index.row_numbers[row_number - 2] - 1;
    return column->second < grid.row_size(row) ? grid.cell(row, column->second) : nlohmann::json();
}

// The base sheet's cell at an address; null for a malformed address or one outside the sheet.
nlohmann::json base_cell(const CompactGrid& base, const std::string& address) {
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < address.size() && address[i] >= 'A' && address[i] <= 'Z') {
        column = column * 26 + static_cast<std::uint64_t>(address[i] - 'A' + 1);
        if (column > (1u << 20)) return nullptr;
        ++i;
    }
    if (i == 0 || i == address.size()) return nullptr;
    std::uint64_t row = 0;
    for (; i < address.size(); ++i) {
        if (address[i] < '0' || address[i] > '9' || row > (1ull << 40)) return nullptr;
        row = row * 10 + static_cast<std::uint64_t>(address[i] - '0');
    }
    if (row == 0 || row > base.size()) return nullptr;
    return column - 1 < base.row_size(row - 1) ? base.cell(row - 1, column - 1) : nlohmann::json();
}

void report_colouring(const AppError& error) {
    std::fprintf(stderr, "[quillet] could not colour the sheet: %s\n", error.message.c_str());
}

PaintMap load_painted(const DbGuard& guard, const std::string& snapshot_id) {
    std::optional<std::string> text;
    auto queried = db_query(guard, "SELECT painted FROM live_snapshots WHERE id = ?1", {snapshot_id},
                            [&](Statement& row) {
                                text = row.column_optional_text(0);
                                return false;
                            });
    PaintMap out;
    if (!queried.ok() || !text) return out;
    try {
        auto parsed = nlohmann::json::parse(*text);
        if (!parsed.is_object()) return {};
        for (auto& [address, kind] : parsed.items()) {
            if (!kind.is_string()) return {};
            out[address] = kind.get<std::string>();
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

Status paint_sheet(const LiveSheetEnv& env, const DbHandle& db, const std::string& snapshot_id,
                   const std::string& workbook, const std::string& sheet, const CompactGrid& grid,
                   const std::vector<DiffRow>& rows) {
    PaintMap stored;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        stored = load_painted(guard, snapshot_id);
    }
    const PaintMap wanted = collect_paint_kinds(grid, rows);
    const RepaintPlan plan = plan_repaint(stored, wanted);
    if (plan.empty()) return ok_status();
    BridgeJson paint = BridgeJson::object();
    for (const auto& [kind, addresses] : plan.paint)
        paint[kind] = addresses;
    QV_TRY_STATUS(run_bridge_task(
        env.bridge, "paint",
        BridgeJson{
            {"workbook", workbook}, {"sheet", sheet}, {"clear", plan.clear}, {"paint", std::move(paint)}}));
    nlohmann::json text = nlohmann::json::object();
    for (const auto& [address, kind] : wanted)
        text[address] = kind;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard, "UPDATE live_snapshots SET painted = ?2 WHERE id = ?1",
                   {snapshot_id, text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}));
    return ok_status();
}

Status update_salesforce_copy(const LiveSheetEnv& env, const DbHandle& db, const std::string& snapshot_id,
                              const std::string& workbook, const std::string& sheet, const CompactGrid& grid,
                              const CompactGrid& base, const std::vector<DiffRow>& rows) {
    const SfCellMap wanted = collect_salesforce_copy(grid, base, rows);
    const SfCellMap stored = load_sf_cells(db, snapshot_id);
    const auto writes = plan_salesforce_copy(stored, wanted, base);
    if (writes.empty()) return ok_status();
    BridgeJson cells = BridgeJson::array();
    for (const auto& [address, value] : writes)
        cells.push_back(bridge_cell(address, value, kSfSheetName));
    QV_TRY_STATUS(
        run_bridge_task(env.bridge, "setCells",
                        BridgeJson{{"workbook", workbook}, {"sheet", sheet}, {"cells", std::move(cells)}}));
    return save_sf_cells(db, snapshot_id, wanted);
}

}  // namespace

BridgeJson bridge_cell(const std::string& address, const nlohmann::json& value, const std::string& sheet) {
    BridgeJson cell{{"a", address}, {"v", BridgeJson(value)}};
    if (!sheet.empty()) cell["s"] = sheet;
    return cell;
}

void set_paint_kind(PaintMap& map, const PositionIndex& index, std::uint64_t row_number,
                    const std::string& field, const std::string& kind) {
    auto address = cell_address_by_position(index, row_number, field);
    if (!address) return;
    if (kind == "conflict")
        map[*address] = kind;
    else
        map.emplace(*address, kind);
}

PaintMap collect_paint_kinds(const Grid& grid, const std::vector<DiffRow>& rows) {
    return collect_paint_kinds(CompactGrid(grid), rows);
}

PaintMap collect_paint_kinds(const CompactGrid& grid, const std::vector<DiffRow>& rows) {
    const PositionIndex index = index_rows_by_position(grid);
    PaintMap map;
    for (const DiffRow& row : rows) {
        if (row.status == RowStatus::New && row.new_values.is_object()) {
            for (auto& [field, value] : row.new_values.items())
                set_paint_kind(map, index, row.row_number, field, "new");
        } else if (row.status == RowStatus::Modified) {
            for (const FieldChange& change : row.changes)
                set_paint_kind(map, index, row.row_number, change.field, "edit");
            for (const FieldConflict& conflict : row.conflicts)
                set_paint_kind(map, index, row.row_number, conflict.field, "conflict");
        }
        for (const FieldChange& change : row.incoming)
            set_paint_kind(map, index, row.row_number, change.field, "incoming");
    }
    return map;
}

RepaintPlan plan_repaint(const PaintMap& stored, const PaintMap& wanted) {
    RepaintPlan plan;
    for (const auto& [address, kind] : stored)
        if (!wanted.count(address)) plan.clear.push_back(address);
    for (const auto& [address, kind] : wanted) {
        auto before = stored.find(address);
        if (before == stored.end() || before->second != kind) plan.paint[kind].push_back(address);
    }
    return plan;
}

SfCellMap collect_salesforce_copy(const Grid& grid, const Grid& base, const std::vector<DiffRow>& rows) {
    return collect_salesforce_copy(CompactGrid(grid), CompactGrid(base), rows);
}

SfCellMap collect_salesforce_copy(const CompactGrid& grid, const CompactGrid& base,
                                  const std::vector<DiffRow>& rows) {
    const IdIndex base_index = index_rows_by_id(base);
    const PositionIndex sheet_index = index_rows_by_position(grid);
    SfCellMap map;
    for (const DiffRow& row : rows) {
        if (!row.id) continue;
        auto put = [&](const std::string& field, nlohmann::json value) {
            if (auto address = cell_address_by_id(base_index, *row.id, field))
                map[*address] = std::move(value);
        };
        for (const FieldChange& change : row.incoming)
            put(change.field, change.new_value);
        for (const FieldConflict& conflict : row.conflicts)
            put(conflict.field, conflict.salesforce_value);
        for (const FieldChange& change : row.settled)
            put(change.field,
                sheet_cell(grid, sheet_index, row.row_number, change.field).value_or(change.new_value));
    }
    return map;
}

std::vector<std::pair<std::string, nlohmann::json>> plan_salesforce_copy(const SfCellMap& stored,
                                                                         const SfCellMap& wanted,
                                                                         const Grid& base) {
    return plan_salesforce_copy(stored, wanted, CompactGrid(base));
}

std::vector<std::pair<std::string, nlohmann::json>> plan_salesforce_copy(const SfCellMap& stored,
                                                                         const SfCellMap& wanted,
                                                                         const CompactGrid& base) {
    std::vector<std::pair<std::string, nlohmann::json>> writes;
    for (const auto& [address, value] : wanted) {
        auto before = stored.find(address);
        if (before == stored.end() || !cells_equal(before->second, value))
            writes.emplace_back(address, value);
    }
    for (const auto& [address, value] : stored)
        if (!wanted.count(address)) writes.emplace_back(address, base_cell(base, address));
    return writes;
}

BaseSnapshot diff_base_of(const BaseRecords& records) {
    BaseSnapshot out;
    for (const auto& [id, fields] : records) {
        nlohmann::json record = nlohmann::json::object();
        for (const auto& [name, value] : fields)
            record[name] = value;
        out.put(to_case_safe_id(id), std::move(record));
    }
    return out;
}

std::optional<std::string> sheet_snapshot_id(const std::optional<LiveLink>& link) {
    if (!link || link->snapshot_id.empty()) return std::nullopt;
    return link->snapshot_id;
}

namespace {

// The sheet read by `read`, with the lock of the snapshot it names in `held` (read_live_sheet_locked).
template <typename Sheet, typename Read>
Result<Sheet> read_locked(const BridgeCall& call, const std::string& workbook, const std::string& sheet,
                          std::optional<SnapshotLock>& held, const Read& read) {
    QV_TRY_ASSIGN(BridgeJson status, run_bridge_task(call, "status", BridgeJson::object()));
    std::optional<std::string> locked;
    for (const LinkedSheet& entry : live_status_from_status(status).linked)
        if (entry.workbook == workbook && entry.link.sheet == sheet) {
            locked = sheet_snapshot_id(entry.link);
            break;
        }
    for (int attempt = 0; attempt < 3; ++attempt) {
        held.reset();
        if (locked) held.emplace(*locked);
        QV_TRY_ASSIGN(Sheet live, read());
        std::optional<std::string> named = sheet_snapshot_id(live.link);
        if (named == locked) return live;
        locked = std::move(named);
    }
    held.reset();
    return make_app_error(codes::kValidation, kSheetMovedMessage);
}

}  // namespace

Result<LiveSheet> read_live_sheet_locked(const BridgeCall& call, const std::string& workbook,
                                         const std::string& sheet,
                                         const std::optional<std::string>& object_name,
                                         std::optional<SnapshotLock>& held, bool file_rows) {
    return read_locked<LiveSheet>(call, workbook, sheet, held, [&] {
        return read_live_sheet(call, workbook, sheet, object_name, std::nullopt, now_unix_seconds(),
                               file_rows);
    });
}

Result<DiffResult> excel_live_diff(const LiveSheetEnv& env, const DbHandle& db, const std::string& workbook,
                                   const std::string& sheet, const std::string& connection_id,
                                   const std::string& object_name) {
    std::optional<SnapshotLock> held;
    // The answer is read from its text into compact grids, and the records from the grid where they
    // stand: neither a tree of the answer nor an object per row is made.
    const BridgeTextCall text_call = env.bridge_text ? env.bridge_text : bridge_text_call_of(env.bridge);
    QV_TRY_ASSIGN(CompactLiveSheet live,
                  read_locked<CompactLiveSheet>(env.bridge, workbook, sheet, held, [&] {
                      return read_compact_live_sheet(text_call, workbook, sheet, object_name, std::nullopt,
                                                     now_unix_seconds());
                  }));
    const std::optional<std::string> snapshot_id = sheet_snapshot_id(live.link);
    // The base stays its stored text, each record read only while its row is compared.
    std::optional<BaseSnapshot> base;
    if (snapshot_id) {
        QV_TRY_ASSIGN(base,
                      load_base_snapshot(db, *snapshot_id, connection_id, object_name, now_unix_seconds()));
    }
    LiveGridRows rows(live.grid, live.file.metadata);
    QV_TRY_ASSIGN(DiffResult diff, diff_against_salesforce(env.salesforce, db, connection_id, object_name,
                                                           rows, base ? &*base : nullptr));
    const bool had_base = base.has_value();
    base.reset();
    diff.base_snapshot = had_base ? snapshot_id : std::nullopt;
    if (!had_base) {
        diff.two_way_reason =
            snapshot_id && snapshot_stored(db, *snapshot_id) ? kTwoWayOtherSource : kTwoWayNoBase;
        return diff;
    }
    Status coloured = live.base ? update_salesforce_copy(env, db, *snapshot_id, workbook, sheet, live.grid,
                                                         *live.base, diff.rows)
                                : paint_sheet(env, db, *snapshot_id, workbook, sheet, live.grid, diff.rows);
    if (!coloured.ok()) report_colouring(coloured.error());
    return diff;
}

}  // namespace quorvel
