// Statements on `live_snapshots` and the start-up clean-up.
#include "excel_live/live_snapshots.h"

#include "core/clock.h"
#include "excel_live/live_links.h"
#include "excel_live/quillet_dir.h"
#include "import/spreadsheet.h"
#include "sync/record_id.h"

#include <cstdio>
#include <set>
#include <system_error>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<BaseRecords> parse_records(const std::string& text) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return make_app_error(codes::kDb, e.what());
    }
    if (!parsed.is_object()) return make_app_error(codes::kDb, "the base is not a JSON object");
    BaseRecords records;
    for (auto& [id, record] : parsed.items()) {
        if (!record.is_object())
            return make_app_error_owned(codes::kDb, "the base record " + id + " is not an object");
        auto& fields = records[id];
        for (auto& [name, value] : record.items())
            fields[name] = value;
    }
    return records;
}

// The links-sheet grid of a workbook file, every cell as its display text; none when the workbook has
// no links sheet.
Result<std::optional<Grid>> links_grid_of(const fs::path& path) {
    QV_TRY_ASSIGN(auto workbook, open_xlsx_workbook(path));
    if (!workbook->has_sheet(kLinksSheetName)) return std::optional<Grid>();
    QV_TRY_ASSIGN(CellRange range, workbook->read_sheet(kLinksSheetName));
    Grid grid;
    if (range.empty()) return std::optional<Grid>(grid);
    // The grid starts at A1 whatever the used area's first cell.
    for (std::uint64_t r = 0; r <= range.last_row(); ++r) {
        GridRow row;
        for (std::uint32_t c = 0; c <= range.last_column(); ++c) {
            const Cell* cell = range.find(static_cast<std::uint32_t>(r), c);
            row.push_back(cell ? sheet_cell_to_text(*cell) : std::string());
        }
        grid.push_back(std::move(row));
    }
    return std::optional<Grid>(std::move(grid));
}

}  // namespace

std::string records_to_json(const BaseRecords& records) {
    std::string out = "{";
    bool first = true;
    for (const auto& [id, fields] : records) {
        if (!first) out += ",";
        first = false;
        out += compact(nlohmann::json(id));
        out += ":{";
        bool first_field = true;
        for (const auto& [name, value] : fields) {
            if (!first_field) out += ",";
            first_field = false;
            out += compact(nlohmann::json(name)) + ":" + compact(value);
        }
        out += "}";
    }
    return out + "}";
}

bool snapshot_stored(const DbHandle& db, const std::string& snapshot_id) {
    auto guard = lock_db(db);
    if (!guard.ok()) return false;
    bool found = false;
    auto queried =
        db_query(*guard, "SELECT 1 FROM live_snapshots WHERE id = ?1", {snapshot_id}, [&](Statement&) {
            found = true;
            return false;
        });
    return queried.ok() && found;
}

namespace {

// The stored text of the base, the snapshot marked used; none for no such row or a failed statement.
Result<std::optional<std::string>> load_base_text(const DbHandle& db, const std::string& snapshot_id,
                                                  const std::string& connection_id,
                                                  const std::string& object_name, std::int64_t now) {
    std::optional<std::string> text;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto queried = db_query(guard,
                            "SELECT records FROM live_snapshots WHERE id = ?1 AND connection_id = ?2 AND "
                            "object_name = ?3",
                            {snapshot_id, connection_id, object_name}, [&](Statement& row) {
                                text = row.column_text(0);
                                return false;
                            });
    if (!queried.ok() || !text) return std::optional<std::string>();
    (void)db_execute(guard, "UPDATE live_snapshots SET updated_at = ?2 WHERE id = ?1", {snapshot_id, now});
    return text;
}

}  // namespace

Result<std::optional<BaseRecords>> load_base_records(const DbHandle& db, const std::string& snapshot_id,
                                                     const std::string& connection_id,
                                                     const std::string& object_name, std::int64_t now) {
    QV_TRY_ASSIGN(std::optional<std::string> text,
                  load_base_text(db, snapshot_id, connection_id, object_name, now));
    if (!text) return std::optional<BaseRecords>();
    QV_TRY_ASSIGN(BaseRecords records, parse_records(*text));
    return std::optional<BaseRecords>(std::move(records));
}

Result<std::optional<BaseSnapshot>> load_base_snapshot(const DbHandle& db, const std::string& snapshot_id,
                                                       const std::string& connection_id,
                                                       const std::string& object_name, std::int64_t now) {
    // The text is read through the row's blob straight into the parser's buffer: neither SQLite nor a
    // string holds a second copy of a large base while it is indexed.
    std::optional<simdjson::padded_string> text;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        std::optional<std::int64_t> rowid;
        auto queried = db_query(guard,
                                "SELECT rowid FROM live_snapshots WHERE id = ?1 AND connection_id = ?2 AND "
                                "object_name = ?3",
                                {snapshot_id, connection_id, object_name}, [&](Statement& row) {
                                    rowid = row.column_int64(0);
                                    return false;
                                });
        if (!queried.ok() || !rowid) return std::optional<BaseSnapshot>();
        (void)db_execute(guard, "UPDATE live_snapshots SET updated_at = ?2 WHERE id = ?1",
                         {snapshot_id, now});
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(guard, "main", "live_snapshots", "records", *rowid, 0, &blob) == SQLITE_OK) {
            const int size = sqlite3_blob_bytes(blob);
            text.emplace(static_cast<std::size_t>(size));
            if (sqlite3_blob_read(blob, text->data(), size, 0) != SQLITE_OK) text.reset();
        }
        sqlite3_blob_close(blob);
        if (!text) return std::optional<BaseSnapshot>();
    }
    QV_TRY_ASSIGN(BaseSnapshot base, BaseSnapshot::from_json_text(std::move(*text), [](std::string_view id) {
                      return to_case_safe_id(std::string(id));
                  }));
    return std::optional<BaseSnapshot>(std::move(base));
}

Status save_base_records(const DbHandle& db, const std::string& snapshot_id, const BaseRecords& records,
                         std::int64_t now) {
    const std::string text = records_to_json(records);
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_execute(guard, "UPDATE live_snapshots SET records = ?2, updated_at = ?3 WHERE id = ?1",
                             {snapshot_id, text, now}));
    return ok_status();
}

SfCellMap load_sf_cells(const DbHandle& db, const std::string& snapshot_id) {
    std::optional<std::string> text;
    {
        auto guard = lock_db(db);
        if (!guard.ok()) return {};
        auto queried = db_query(*guard, "SELECT sf_cells FROM live_snapshots WHERE id = ?1", {snapshot_id},
                                [&](Statement& row) {
                                    text = row.column_text(0);
                                    return false;
                                });
        if (!queried.ok() || !text) return {};
    }
    SfCellMap cells;
    try {
        auto parsed = nlohmann::json::parse(*text);
        if (!parsed.is_object()) return {};
        for (auto& [address, value] : parsed.items())
            cells[address] = value;
    } catch (const std::exception&) {
        return {};
    }
    return cells;
}

Status save_sf_cells(const DbHandle& db, const std::string& snapshot_id, const SfCellMap& cells) {
    std::string text = "{";
    for (const auto& [address, value] : cells) {
        if (text.size() > 1) text += ",";
        text += compact(nlohmann::json(address)) + ":" + compact(value);
    }
    text += "}";
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard, "UPDATE live_snapshots SET sf_cells = ?2 WHERE id = ?1", {snapshot_id, text}));
    return ok_status();
}

std::optional<std::vector<std::string>> referenced_snapshot_ids(const fs::path& folder) {
    std::vector<std::string> ids;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return ids;
        return std::nullopt;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (!is_live_workbook_name(name)) continue;
        // A workbook reserved but never written holds no links, and cannot be opened to say so.
        std::error_code sized;
        if (fs::is_regular_file(it->path(), sized) && fs::file_size(it->path(), sized) == 0 && !sized)
            continue;
        auto grid = links_grid_of(it->path());
        if (!grid.ok()) return std::nullopt;
        if (!grid.value()) continue;
        for (const LiveLink& link : read_link_rows(**grid))
            if (!link.snapshot_id.empty()) ids.push_back(link.snapshot_id);
    }
    if (ec) return std::nullopt;
    return ids;
}

Status prune_unused_snapshots(const DbHandle& db, const Result<fs::path>& quillet_folder, std::int64_t now,
                              const SnapshotScan& scan) {
    const std::int64_t cutoff = now - kSnapshotMaxIdleSeconds;
    std::vector<std::string> candidates;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(db_query(guard, "SELECT id FROM live_snapshots WHERE updated_at < ?1", {cutoff},
                               [&](Statement& row) { candidates.push_back(row.column_text(0)); }));
    }
    if (candidates.empty() || !quillet_folder.ok()) return ok_status();
    // The folder scan runs without the lock; a snapshot used meanwhile has a fresh updated_at, and the
    // DELETE's own cut-off test keeps it.
    auto referenced = scan(quillet_folder.value());
    if (!referenced)
        return make_app_error_owned(codes::kIo, "a workbook in " + quillet_folder.value().string() +
                                                    " could not be read, so no snapshot was removed");
    const std::set<std::string> named(referenced->begin(), referenced->end());
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    for (const std::string& id : candidates) {
        if (named.count(id)) continue;
        QV_TRY_STATUS(
            db_execute(guard, "DELETE FROM live_snapshots WHERE id = ?1 AND updated_at < ?2", {id, cutoff}));
    }
    return ok_status();
}

void prune_live_snapshots(const DbHandle& db) {
    Status pruned = prune_unused_snapshots(db, quillet_dir(), now_unix_seconds());
    if (!pruned.ok())
        std::fprintf(stderr, "Quillet snapshot prune failed: %s\n", pruned.error().to_text().c_str());
}

}  // namespace quorvel
