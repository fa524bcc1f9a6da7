// Statements on `sync_history` and `sync_record_results`.
#include "sync/sync_history.h"

#include "core/sql_rows.h"
#include "core/sql_transaction.h"

namespace quorvel {

namespace {

const sql_rows::Columns<SyncHistoryEntry>& history_columns() {
    using E = SyncHistoryEntry;
    static const sql_rows::Columns<E> table{
        sql_rows::column("id", &E::id),
        sql_rows::column("connection_id", &E::connection_id),
        sql_rows::column("query_id", &E::query_id),
        sql_rows::column("object_name", &E::object_name),
        sql_rows::column("source_file_path", &E::source_file_path),
        sql_rows::column("status", &E::status),
        sql_rows::column("records_modified", &E::records_modified),
        sql_rows::column("records_inserted", &E::records_inserted),
        sql_rows::column("records_deleted", &E::records_deleted),
        sql_rows::column("started_at", &E::started_at),
        sql_rows::column("completed_at", &E::completed_at),
        sql_rows::column("error_summary", &E::error_summary),
    };
    return table;
}

}  // namespace

nlohmann::ordered_json sync_history_entry_to_json(const SyncHistoryEntry& entry) {
    return history_columns().write_json(entry);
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

namespace {

// Inserts the row, or replaces the result of the one of the same id (a fresh id never meets one); what the
// ledger holds of the row is kept unless given again.
Result<std::int64_t> write_record_result(DbGuard& guard, const std::string& sync_id,
                                         const StoredRecordResult& stored) {
    const SyncRecordResult& result = stored.result;
    const std::optional<SentRecord>& sent = stored.sent;
    return db_execute(
        guard,
        "INSERT INTO sync_record_results (id, sync_id, salesforce_id, operation, success, "
        "error_code, error_message, row_number, request_id, request_position, values_sent, sent_at, "
        "given_up_at, candidate_id, values_before, values_key)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
        "             ON CONFLICT(id) DO UPDATE SET salesforce_id = excluded.salesforce_id, "
        "operation = excluded.operation, success = excluded.success, error_code = excluded.error_code, "
        "error_message = excluded.error_message, row_number = excluded.row_number, "
        "request_id = COALESCE(excluded.request_id, request_id), "
        "request_position = COALESCE(excluded.request_position, request_position), "
        "values_sent = COALESCE(excluded.values_sent, values_sent), "
        "sent_at = COALESCE(excluded.sent_at, sent_at), "
        "given_up_at = COALESCE(excluded.given_up_at, given_up_at), "
        "candidate_id = COALESCE(excluded.candidate_id, candidate_id), "
        "values_before = COALESCE(excluded.values_before, values_before), "
        "values_key = COALESCE(excluded.values_key, values_key)",
        {stored.id, sync_id, sql_text_or_null(result.id), result.operation,
         std::int64_t{result.success ? 1 : 0}, sql_text_or_null(result.error_code),
         sql_text_or_null(result.error_message), static_cast<std::int64_t>(result.row_number),
         sent ? SqlValue(sent->request_id) : SqlValue(), sent ? SqlValue(sent->position) : SqlValue(),
         sent ? SqlValue(sent->values_sent) : SqlValue(), sent ? SqlValue(sent->sent_at) : SqlValue(),
         stored.given_up_at ? SqlValue(*stored.given_up_at) : SqlValue(),
         sql_text_or_null(stored.candidate_id),
         sent && !sent->values_before.empty() ? SqlValue(sent->values_before) : SqlValue(),
         sent && !sent->values_key.empty()
             ? SqlValue(SqlBlob(sent->values_key.begin(), sent->values_key.end()))
             : SqlValue()});
}

Status insert_record_results(DbGuard& guard, const std::string& sync_id,
                             const std::vector<SyncRecordResult>& results,
                             const std::function<std::string()>& new_id) {
    for (const SyncRecordResult& result : results)
        QV_TRY_STATUS(write_record_result(guard, sync_id, {new_id(), result, {}, {}, {}}));
    return ok_status();
}

// The run's final status and counts; its error summary too when one is given.
Result<std::int64_t> record_completion(DbGuard& guard, const SyncCompletion& completion,
                                       const std::optional<std::optional<std::string>>& error_summary) {
    if (!error_summary)
        return db_execute(guard,
                          "UPDATE sync_history SET status = ?1, records_inserted = ?2, "
                          "records_modified = ?3, completed_at = ?4\n"
                          "             WHERE id = ?5",
                          {completion.status, completion.records_inserted, completion.records_modified,
                           completion.completed_at, completion.sync_id});
    return db_execute(guard,
                      "UPDATE sync_history SET status = ?1, records_inserted = ?2, "
                      "records_modified = ?3, completed_at = ?4, error_summary = ?5\n"
                      "             WHERE id = ?6",
                      {completion.status, completion.records_inserted, completion.records_modified,
                       completion.completed_at, sql_text_or_null(*error_summary), completion.sync_id});
}

}  // namespace

Status write_record_results(DbGuard& guard, const std::string& sync_id,
                            const std::vector<StoredRecordResult>& results) {
    for (const StoredRecordResult& stored : results)
        QV_TRY_STATUS(write_record_result(guard, sync_id, stored));
    return ok_status();
}

Status save_sync_progress(const DbHandle& db, const SyncProgress& progress) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(write_record_results(guard, progress.sync_id, progress.results));
    QV_TRY_STATUS(db_execute(guard,
                             "UPDATE sync_history SET records_inserted = ?1, records_modified = ?2, "
                             "error_summary = ?3\n"
                             "             WHERE id = ?4",
                             {progress.records_inserted, progress.records_modified,
                              sql_text_or_null(progress.error_summary), progress.sync_id}));
    return tx.commit();
}

Status close_sync_run(const DbHandle& db, const SyncCompletion& completion,
                      const std::vector<StoredRecordResult>& results,
                      const std::optional<std::string>& error_summary) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(record_completion(guard, completion, error_summary));
    QV_TRY_STATUS(write_record_results(guard, completion.sync_id, results));
    return tx.commit();
}

Status finish_sync_history(const DbHandle& db, const SyncCompletion& completion,
                           const std::vector<SyncRecordResult>& results,
                           const std::function<std::string()>& new_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(record_completion(guard, completion, std::nullopt));
    QV_TRY_STATUS(insert_record_results(guard, completion.sync_id, results, new_id));
    return tx.commit();
}

Status append_sync_record_results(const DbHandle& db, const std::string& sync_id,
                                  const std::vector<SyncRecordResult>& results,
                                  const std::function<std::string()>& new_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(insert_record_results(guard, sync_id, results, new_id));
    return tx.commit();
}

Status set_sync_error_summary(const DbHandle& db, const std::string& sync_id, const std::string& summary) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard, "UPDATE sync_history SET error_summary = ?1 WHERE id = ?2", {summary, sync_id}));
    return ok_status();
}

Result<std::vector<SyncHistoryEntry>> list_sync_history(const DbHandle& db,
                                                        std::optional<std::int64_t> limit) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    // Runs started in the same second come newest first too, as the user expects of the list.
    return history_columns().select(guard,
                                    "FROM sync_history\n"
                                    "             ORDER BY started_at DESC, rowid DESC\n"
                                    "             LIMIT ?1",
                                    {limit.value_or(kDefaultSyncHistoryLimit)});
}

Result<SyncHistoryEntry> find_sync_run(const DbHandle& db, const std::string& sync_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(std::vector<SyncHistoryEntry> runs,
                  history_columns().select(guard, "FROM sync_history WHERE id = ?1", {sync_id}));
    if (runs.empty()) return make_app_error_owned(codes::kNotFound, "No push " + sync_id + " in the history");
    return std::move(runs.front());
}

}  // namespace quorvel
