// Statements on `sync_history` and `sync_record_results`.
#include "sync/sync_history.h"

#include "core/sql_rows.h"

namespace quorvel {

namespace {

// A deferred transaction on a locked connection. Dropped without commit() it rolls back, unless the
// connection is already back in autocommit mode (SQLite ended the transaction itself).
class DeferredTransaction {
  public:
    static Result<DeferredTransaction> begin(sqlite3* db) {
        QV_TRY_STATUS(db_execute(db, "BEGIN DEFERRED"));
        return DeferredTransaction(db);
    }
    DeferredTransaction(DeferredTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    DeferredTransaction(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(DeferredTransaction&&) = delete;
    ~DeferredTransaction() {
        if (db_ && !sqlite3_get_autocommit(db_)) (void)db_execute(db_, "ROLLBACK");
    }
    Status commit() {
        QV_TRY_STATUS(db_execute(db_, "COMMIT"));
        db_ = nullptr;
        return ok_status();
    }

  private:
    explicit DeferredTransaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace

nlohmann::ordered_json sync_history_entry_to_json(const SyncHistoryEntry& entry) {
    using J = nlohmann::ordered_json;
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
    J out = J::object();
    out["id"] = entry.id;
    out["connection_id"] = text_or_null(entry.connection_id);
    out["query_id"] = text_or_null(entry.query_id);
    out["object_name"] = entry.object_name;
    out["source_file_path"] = text_or_null(entry.source_file_path);
    out["status"] = entry.status;
    out["records_modified"] = entry.records_modified;
    out["records_inserted"] = entry.records_inserted;
    out["records_deleted"] = entry.records_deleted;
    out["started_at"] = entry.started_at;
    out["completed_at"] = entry.completed_at ? J(*entry.completed_at) : J(nullptr);
    out["error_summary"] = text_or_null(entry.error_summary);
    return out;
}

Status insert_sync_start(const DbHandle& db, const std::string& sync_id, const std::string& connection_id,
                         const std::string& object_name, const std::optional<std::string>& source_file_path,
                         std::int64_t started_at) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard,
                   "INSERT INTO sync_history (id, connection_id, object_name, source_file_path, "
                   "status, started_at)\n"
                   "             VALUES (?1, ?2, ?3, ?4, 'running', ?5)",
                   {sync_id, connection_id, object_name, sql_text_or_null(source_file_path), started_at}));
    return ok_status();
}

Status finish_sync_history(const DbHandle& db, const SyncCompletion& completion,
                           const std::vector<SyncRecordResult>& results,
                           const std::function<std::string()>& new_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(db_execute(guard,
                             "UPDATE sync_history SET status = ?1, records_inserted = ?2, "
                             "records_modified = ?3, completed_at = ?4\n"
                             "             WHERE id = ?5",
                             {completion.status, completion.records_inserted, completion.records_modified,
                              completion.completed_at, completion.sync_id}));
    for (const SyncRecordResult& result : results) {
        QV_TRY_STATUS(
            db_execute(guard,
                       "INSERT INTO sync_record_results (id, sync_id, salesforce_id, operation, success, "
                       "error_code, error_message)\n"
                       "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {new_id(), completion.sync_id, sql_text_or_null(result.id), result.operation,
                        std::int64_t{result.success ? 1 : 0}, sql_text_or_null(result.error_code),
                        sql_text_or_null(result.error_message)}));
    }
    return tx.commit();
}

Result<std::vector<SyncHistoryEntry>> list_sync_history(const DbHandle& db,
                                                        std::optional<std::int64_t> limit) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    // Runs started in the same second come newest first too, as the user expects of the list.
    return sql_rows::collect<SyncHistoryEntry>(
        guard,
        "SELECT id, connection_id, query_id, object_name, source_file_path, status,\n"
        "             records_modified, records_inserted, records_deleted, started_at,\n"
        "             completed_at, error_summary\n"
        "             FROM sync_history\n"
        "             ORDER BY started_at DESC, rowid DESC\n"
        "             LIMIT ?1",
        {limit.value_or(kDefaultSyncHistoryLimit)}, [](Statement& row) -> Result<SyncHistoryEntry> {
            SyncHistoryEntry e;
            QV_TRY_ASSIGN(e.id, sql_rows::text(row, 0));
            QV_TRY_ASSIGN(e.connection_id, sql_rows::optional_text(row, 1));
            QV_TRY_ASSIGN(e.query_id, sql_rows::optional_text(row, 2));
            QV_TRY_ASSIGN(e.object_name, sql_rows::text(row, 3));
            QV_TRY_ASSIGN(e.source_file_path, sql_rows::optional_text(row, 4));
            QV_TRY_ASSIGN(e.status, sql_rows::text(row, 5));
            QV_TRY_ASSIGN(e.records_modified, sql_rows::int64(row, 6));
            QV_TRY_ASSIGN(e.records_inserted, sql_rows::int64(row, 7));
            QV_TRY_ASSIGN(e.records_deleted, sql_rows::int64(row, 8));
            QV_TRY_ASSIGN(e.started_at, sql_rows::int64(row, 9));
            QV_TRY_ASSIGN(e.completed_at, sql_rows::optional_int64(row, 10));
            QV_TRY_ASSIGN(e.error_summary, sql_rows::optional_text(row, 11));
            return e;
        });
}

}  // namespace quorvel
