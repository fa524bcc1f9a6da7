// Statements on `export_history`.
#include "export/export_history.h"

#include "core/sql_rows.h"

namespace quorvel {

nlohmann::ordered_json export_history_entry_to_json(const ExportHistoryEntry& entry) {
    using J = nlohmann::ordered_json;
    J out = J::object();
    out["id"] = entry.id;
    out["query_id"] = entry.query_id ? J(*entry.query_id) : J(nullptr);
    out["connection_id"] = entry.connection_id ? J(*entry.connection_id) : J(nullptr);
    out["file_path"] = entry.file_path;
    out["format"] = entry.format;
    out["record_count"] = entry.record_count ? J(*entry.record_count) : J(nullptr);
    out["exported_at"] = entry.exported_at;
    return out;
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

Result<std::vector<ExportHistoryEntry>> list_export_history(const DbHandle& db,
                                                            std::optional<std::int64_t> limit) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return sql_rows::collect<ExportHistoryEntry>(
        guard,
        "SELECT id, query_id, connection_id, file_path, format, record_count, exported_at\n"
        "             FROM export_history\n"
        "             ORDER BY exported_at DESC, rowid DESC\n"
        "             LIMIT ?1",
        {limit.value_or(kDefaultExportHistoryLimit)}, [](Statement& row) -> Result<ExportHistoryEntry> {
            ExportHistoryEntry e;
            QV_TRY_ASSIGN(e.id, sql_rows::text(row, 0));
            QV_TRY_ASSIGN(e.query_id, sql_rows::optional_text(row, 1));
            QV_TRY_ASSIGN(e.connection_id, sql_rows::optional_text(row, 2));
            QV_TRY_ASSIGN(e.file_path, sql_rows::text(row, 3));
            QV_TRY_ASSIGN(e.format, sql_rows::text(row, 4));
            QV_TRY_ASSIGN(e.record_count, sql_rows::optional_int64(row, 5));
            QV_TRY_ASSIGN(e.exported_at, sql_rows::int64(row, 6));
            return e;
        });
}

}  // namespace quorvel
