// excel_live_rebase.
#include "excel_live/live_rebase.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/white_space.h"
#include "excel_live/live_sheet.h"
#include "excel_live/live_take.h"
#include "excel_live/live_workbook.h"
#include "excel_live/snapshot_lock.h"
#include "import/dates.h"

#include <cmath>
#include <cstdlib>

namespace quorvel {
namespace {

// The serial number of 1970-01-01 (day 0 is 1899-12-30).
constexpr double kUnixEpochSerial = 25569;
// Half a second: a date-time text and a serial for the same moment differ by less than this.
constexpr double kSerialTolerance = 0.5 / 86400;

std::optional<double> number_of(const GridCell& cell) {
    if (cell.is_number()) return cell.get<double>();
    if (!cell.is_string()) return std::nullopt;
    const std::string text(trim_unicode_white_space(cell.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The serial number of the moment an ISO date or date-time text names.
std::optional<double> iso_serial(const std::string& text) {
    auto moment = parse_datetime_text(text, DateLocale::Iso);
    if (!moment) return std::nullopt;
    const double seconds =
        moment->hour * 3600.0 + moment->minute * 60.0 + moment->second + moment->millisecond / 1000.0;
    return static_cast<double>(days_from_civil(moment->date)) + kUnixEpochSerial + seconds / 86400;
}

GridCell cell_at(const Grid& grid, std::size_t row_number, std::size_t column) {
    const GridRow& row = grid[row_number - 1];
    return column < row.size() ? row[column] : GridCell();
}

}  // namespace

nlohmann::ordered_json rebase_result_to_json(const RebaseResult& r) {
    return nlohmann::ordered_json{
        {"updated", r.updated}, {"idsWritten", r.ids_written}, {"idsMissing", r.ids_missing}};
}

std::set<std::uint64_t> succeeded_update_rows(const std::vector<SyncRecordResult>& results) {
    std::set<std::uint64_t> rows;
    for (const auto& result : results)
        if (result.success && result.operation == "update") rows.insert(result.row_number);
    return rows;
}

std::optional<InsertedRecord> inserted_record_of(const std::vector<DiffRow>& rows,
                                                 const SyncRecordResult& result) {
    if (!result.success || result.operation != "insert" || !result.id) return std::nullopt;
    for (const DiffRow& row : rows)
        if (row.row_number == result.row_number && !row.id) return InsertedRecord{row.new_values, *result.id};
    return std::nullopt;
}

bool cell_agrees(const GridCell& cell, const nlohmann::json& value) {
    if (cells_equal(cell, value)) return true;
    if (value.is_boolean()) {
        if (!cell.is_string()) return false;
        const std::string text =
            ascii_lowered(std::string(trim_unicode_white_space(cell.get_ref<const std::string&>())));
        return text == (value.get<bool>() ? "true" : "false");
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() >= 10 && text[4] == '-' && cell.is_number()) {
            // A date the office keeps as a serial number agrees only with that very date.
            auto serial = iso_serial(text);
            return serial && std::fabs(cell.get<double>() - *serial) < kSerialTolerance;
        }
    }
    auto a = number_of(cell);
    auto b = number_of(value);
    return a && b && std::fabs(*a - *b) < 1e-9;
}

std::optional<std::size_t> match_new_record_row(const Grid& grid, std::size_t id_column,
                                                const std::set<std::size_t>& taken,
                                                const InsertedRecord& record) {
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const std::size_t row_number = r + 1;
        const GridRow& row = grid[r];
        if (taken.count(row_number) || is_blank_row(row)) continue;
        if (id_column < row.size() && !cell_text(row[id_column]).empty()) continue;
        bool agrees = record.new_values.is_object();
        for (auto it = record.new_values.begin(); agrees && it != record.new_values.end(); ++it) {
            auto column = find_column(grid, it.key());
            agrees = column && cell_agrees(*column < row.size() ? row[*column] : GridCell(), it.value());
        }
        if (agrees) return row_number;
    }
    return std::nullopt;
}

Result<RebaseResult> rebase_live_sheet(const LiveSheetEnv& env, const DbHandle& db,
                                       const std::string& workbook, const std::string& sheet,
                                       const DiffResult& diff, const SyncResult& result) {
    std::vector<InsertedRecord> inserted;
    for (const SyncRecordResult& outcome : result.results)
        if (auto record = inserted_record_of(diff.rows, outcome)) inserted.push_back(std::move(*record));
    const std::set<std::uint64_t> updated_rows = succeeded_update_rows(result.results);

    std::optional<SnapshotLock> held;
    std::optional<BaseRecords> base;
    if (diff.base_snapshot) {
        held.emplace(*diff.base_snapshot);
        QV_TRY_ASSIGN(base, load_base_records(db, *diff.base_snapshot, diff.connection_id, diff.object_name,
                                              now_unix_seconds()));
    }
    RebaseResult out;
    if (base) {
        for (const DiffRow& row : diff.rows) {
            if (!row.id || !updated_rows.count(row.row_number)) continue;
            auto key = base_key_of(*base, *row.id);
            if (!key) continue;
            auto& record = (*base)[*key];
            for (const FieldChange& change : row.changes)
                record[change.field] = change.new_value;
            ++out.updated;
        }
    }
    if (out.updated == 0 && inserted.empty()) return out;

    QV_TRY_ASSIGN(LiveSheet live, read_live_sheet(env.bridge, workbook, sheet, std::nullopt, std::nullopt,
                                                  now_unix_seconds()));
    if (diff.base_snapshot && sheet_snapshot_id(live.link) != diff.base_snapshot)
        return make_app_error(codes::kValidation, kOtherSheetReviewMessage);
    const Grid& grid = live.grid;

    struct Matched {
        std::size_t row_number;
        const InsertedRecord* record;
    };
    std::vector<Matched> matched;
    const auto id_column = find_column(grid, "Id");
    if (id_column) {
        std::set<std::size_t> taken;
        for (const InsertedRecord& record : inserted) {
            if (auto row = match_new_record_row(grid, *id_column, taken, record)) {
                taken.insert(*row);
                matched.push_back({*row, &record});
            }
        }
    }

    BridgeJson cells = BridgeJson::array();
    for (const Matched& m : matched)
        cells.push_back(bridge_cell(column_letters(*id_column) + std::to_string(m.row_number), m.record->id));

    const std::optional<std::string> snapshot_id = base ? diff.base_snapshot : std::nullopt;
    SfCellMap sf_cells;
    if (snapshot_id) sf_cells = load_sf_cells(db, *snapshot_id);
    if (live.base && snapshot_id) {
        const Grid& hidden = *live.base;
        const IdIndex index = index_rows_by_id(hidden);
        for (const DiffRow& row : diff.rows) {
            if (!row.id || !updated_rows.count(row.row_number)) continue;
            const auto sheet_row = find_row_by_id(grid, *row.id);
            for (const FieldChange& change : row.changes) {
                auto address = cell_address_by_id(index, *row.id, change.field);
                if (!address) continue;
                const auto column = find_column(grid, change.field);
                const nlohmann::json value = sheet_row && column
                                                 ? nlohmann::json(cell_at(grid, *sheet_row, *column))
                                                 : change.new_value;
                cells.push_back(bridge_cell(*address, value, kBaseSheetName));
                cells.push_back(bridge_cell(*address, value, kSfSheetName));
                sf_cells.erase(*address);
            }
        }
        std::size_t next_row = hidden.size() + 1;
        const GridRow heading = hidden.empty() ? GridRow() : hidden.front();
        for (const Matched& m : matched) {
            for (std::size_t c = 0; c < heading.size(); ++c) {
                if (!heading[c].is_string()) continue;
                const std::string name(trim_unicode_white_space(heading[c].get_ref<const std::string&>()));
                if (name.empty()) continue;
                nlohmann::json value;
                if (name == "Id") {
                    value = m.record->id;
                } else if (auto column = find_column(grid, name)) {
                    value = cell_at(grid, m.row_number, *column);
                }
                const std::string address = column_letters(c) + std::to_string(next_row);
                cells.push_back(bridge_cell(address, value, kBaseSheetName));
                cells.push_back(bridge_cell(address, value, kSfSheetName));
            }
            ++next_row;
        }
    }
    if (!cells.empty())
        QV_TRY_STATUS(run_bridge_task(
            env.bridge, "setCells",
            BridgeJson{{"workbook", workbook}, {"sheet", sheet}, {"cells", std::move(cells)}}));

    if (snapshot_id) {
        for (const Matched& m : matched) {
            auto& record = (*base)[m.record->id];
            record.clear();
            for (auto& [field, value] : m.record->new_values.items())
                record[field] = value;
            record["Id"] = m.record->id;
        }
        QV_TRY_STATUS(save_sf_cells(db, *snapshot_id, sf_cells));
        QV_TRY_STATUS(save_base_records(db, *snapshot_id, *base, now_unix_seconds()));
    }
    out.ids_written = matched.size();
    out.ids_missing = inserted.size() - matched.size();
    return out;
}

}  // namespace quorvel
