// Statements on `export_history`.
#include "export/export_history.h"

#include "core/clock.h"
#include "core/sql_rows.h"

#include <cstdio>

namespace quorvel {

namespace {

const sql_rows::Columns<ExportHistoryEntry>& columns() {
    using E = ExportHistoryEntry;
    static const sql_rows::Columns<E> table{
        sql_rows::column("id", &E::id),
        sql_rows::column("query_id", &E::query_id),
        sql_rows::column("connection_id", &E::connection_id),
        sql_rows::column("file_path", &E::file_path),
        sql_rows::column("format", &E::format),
        sql_rows::column("record_count", &E::record_count),
        sql_rows::column("exported_at", &E::exported_at),
    };
    return table;
}

}  // namespace

nlohmann::ordered_json export_history_entry_to_json(const ExportHistoryEntry& entry) {
    return columns().write_json(entry);
}

Status insert_export_history(const DbHandle& db, const ExportHistoryEntry& entry) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_execute(
        guard,
        "INSERT INTO export_history (id, query_id, connection_id, file_path, format, "
        "record_count, exported_at)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {entry.id, sql_text_or_null(entry.query_id), sql_text_or_null(entry.connection_id), entry.file_path,
         entry.format, entry.record_count ? SqlValue(*entry.record_count) : SqlValue(SqlNull{}),
         entry.exported_at}));
    return ok_status();
}

namespace {

Result<bool> connection_exists(const DbHandle& db, const std::string& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    bool found = false;
    QV_TRY_STATUS(db_query(guard, "SELECT 1 FROM connections WHERE id = ?1", {connection_id},
                           [&](const Statement&) { found = true; }));
    return found;
}

}  // namespace

Status check_export_connection(const DbHandle& db, const std::optional<std::string>& connection_id) {
    if (!connection_id || connection_id->empty()) return ok_status();
    QV_TRY_ASSIGN(bool there, connection_exists(db, *connection_id));
    if (!there) return make_app_error(codes::kNotFound, kExportConnectionGone);
    return ok_status();
}

Status insert_export_history_of_written_file(const DbHandle& db, ExportHistoryEntry& entry) {
    Status inserted = insert_export_history(db, entry);
    if (inserted.ok() || inserted.error().message == "DB lock poisoned") return inserted;
    // The row points at what may have gone while the file was written: it then keeps no reference to it,
    // as it would had the query or the connection been deleted a moment later.
    bool dropped = false;
    if (entry.query_id) {
        entry.query_id.reset();
        dropped = true;
    }
    if (entry.connection_id) {
        auto there = connection_exists(db, *entry.connection_id);
        if (there.ok() && !*there) {
            entry.connection_id.reset();
            dropped = true;
        }
    }
    return dropped ? insert_export_history(db, entry) : inserted;
}

namespace {

std::optional<ExportHistoryEntry> entry_of_record(const std::string& record) {
    auto json = nlohmann::json::parse(record, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    ExportHistoryEntry entry;
    auto id = text("id"), file_path = text("file_path"), format = text("format");
    auto exported_at = number("exported_at");
    if (!id || !file_path || !format || !exported_at) return std::nullopt;
    entry.id = *id;
    entry.query_id = text("query_id");
    entry.connection_id = text("connection_id");
    entry.file_path = *file_path;
    entry.format = *format;
    entry.record_count = number("record_count");
    entry.exported_at = *exported_at;
    return entry;
}

Result<bool> has_export_history_row(const DbHandle& db, const std::string& id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    bool found = false;
    QV_TRY_STATUS(db_query(guard, "SELECT 1 FROM export_history WHERE id = ?1", {id},
                           [&](const Statement&) { found = true; }));
    return found;
}

}  // namespace

std::vector<std::string> record_placed_exports(const DbHandle& db, const std::vector<PlacedRecord>& records) {
    std::vector<std::string> recorded;
    for (const PlacedRecord& placed : records) {
        auto entry = entry_of_record(placed.record);
        if (!entry) {
            std::fputs("export history: a note of a finished export could not be read\n", stderr);
            forget_placed_record(placed);
            continue;
        }
        auto there = has_export_history_row(db, entry->id);
        Status kept = !there.ok() ? Status(there.error())
                      : *there    ? ok_status()
                                  : insert_export_history_of_written_file(db, *entry);
        forget_placed_record(placed);
        if (!kept.ok())
            std::fprintf(stderr, "export history: %s was written but not recorded: %s\n",
                         entry->file_path.c_str(), kept.error().message.c_str());
        else if (!*there)
            recorded.push_back(entry->file_path);
    }
    return recorded;
}

OwedExportRow::OwedExportRow(ExportHistoryEntry entry, std::function<std::int64_t()> now)
    : entry_(std::move(entry)), now_(std::move(now)) {
    entry_.id = new_uuid_v4();
}

BeforePlacing OwedExportRow::before_placing() {
    return [this](const std::filesystem::path& temporary, std::int64_t record_count) {
        entry_.record_count = record_count;
        entry_.exported_at = now_();
        note_.reset();
        note_.emplace(temporary, entry_.file_path, export_history_entry_to_json(entry_).dump());
    };
}

Status OwedExportRow::insert(const DbHandle& db) {
    return insert_export_history_of_written_file(db, entry_);
}

void OwedExportRow::record(const DbHandle& db) {
    Status inserted = insert(db);
    if (!inserted.ok())
        std::fprintf(stderr, "export history: %s was written but not recorded: %s\n",
                     entry_.file_path.c_str(), inserted.error().message.c_str());
}

Result<std::vector<ExportHistoryEntry>> list_export_history(const DbHandle& db,
                                                            std::optional<std::int64_t> limit) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return columns().select(guard,
                            "FROM export_history\n"
                            "             ORDER BY exported_at DESC, rowid DESC\n"
                            "             LIMIT ?1",
                            {limit.value_or(kDefaultExportHistoryLimit)});
}

}  // namespace quorvel
