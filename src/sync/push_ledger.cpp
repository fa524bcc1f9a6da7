// Statements that read the ledger kept on `sync_record_results`, and the settling of a run after it ended.
#include "sync/push_ledger.h"

#include "core/sql_transaction.h"
#include "core/sqlite.h"
#include "sync/unconfirmed_writes.h"

#include "sync/org_clock.h"

#include <map>

namespace quorvel {

namespace {

constexpr const char* kInterruptedSummary = "Interrupted - app closed before the sync finished";

// The ledger columns, in this order, after whatever a query selects before them.
constexpr const char* kLedgerColumns =
    "r.id, r.row_number, r.operation, r.salesforce_id, r.success, r.error_code, r.error_message, "
    "r.request_id, r.request_position, r.values_sent, r.sent_at, r.given_up_at, r.candidate_id, "
    "r.values_before";

LedgerRow read_ledger_row(const Statement& row, int at) {
    LedgerRow out;
    out.result_id = row.column_text(at);
    out.result.row_number = static_cast<std::uint64_t>(row.column_int64(at + 1));
    out.result.operation = row.column_text(at + 2);
    out.result.id = row.column_optional_text(at + 3);
    out.result.success = row.column_int64(at + 4) != 0;
    out.result.error_code = row.column_optional_text(at + 5);
    out.result.error_message = row.column_optional_text(at + 6);
    out.sent.request_id = row.column_optional_text(at + 7).value_or("");
    out.sent.position = row.column_int64(at + 8);
    out.sent.values_sent = row.column_optional_text(at + 9).value_or("");
    out.sent.sent_at = row.column_int64(at + 10);
    out.given_up_at = row.column_optional_int64(at + 11);
    out.candidate_id = row.column_optional_text(at + 12);
    out.sent.values_before = row.column_optional_text(at + 13).value_or("");
    return out;
}

const char* status_by_rows(std::int64_t successes, std::int64_t total) {
    if (successes == total) return "success";
    return successes > 0 ? "partial" : "failed";
}

}  // namespace

Result<std::vector<LostRequest>> lost_requests(const DbHandle& db, const std::string& sync_id,
                                               std::int64_t now) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<LostRequest> requests;
    std::map<std::string, std::size_t> by_id;
    QV_TRY_STATUS(
        db_query(guard,
                 std::string("SELECT h.completed_at, ") + kLedgerColumns +
                     "\n             FROM sync_record_results r JOIN sync_history h ON h.id = r.sync_id"
                     "\n             WHERE r.sync_id = ?1 AND r.error_code = ?2 AND r.request_id IS NOT NULL"
                     "\n             AND r.values_sent IS NOT NULL AND r.operation IN ('insert', 'update')"
                     "\n             ORDER BY r.sent_at, r.request_id, r.request_position",
                 {sync_id, std::string(kNotConfirmedCode)}, [&](Statement& row) {
                     LedgerRow entry = read_ledger_row(row, 1);
                     auto [at, fresh] = by_id.emplace(entry.sent.request_id, requests.size());
                     if (fresh) {
                         LostRequest request;
                         request.request_id = entry.sent.request_id;
                         request.operation = entry.result.operation;
                         request.sent_at = entry.sent.sent_at;
                         request.given_up_at = entry.given_up_at ? *entry.given_up_at
                                                                 : row.column_optional_int64(0).value_or(now);
                         requests.push_back(std::move(request));
                     }
                     requests[at->second].rows.push_back(std::move(entry));
                 }));
    return requests;
}

Result<std::set<std::string>> held_record_ids(const DbHandle& db) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::set<std::string> ids;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT DISTINCT salesforce_id FROM sync_record_results "
                           "WHERE salesforce_id IS NOT NULL",
                           {}, [&](Statement& row) { ids.insert(id15(row.column_text(0))); }));
    return ids;
}

Result<std::vector<UnsettledRun>> unsettled_runs(const DbHandle& db,
                                                 const std::optional<std::string>& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<UnsettledRun> runs;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT h.id, COUNT(*) FROM sync_history h JOIN sync_record_results r "
                           "ON r.sync_id = h.id\n"
                           "             WHERE r.error_code = ?1 AND (?2 IS NULL OR h.connection_id = ?2)\n"
                           "             AND h.status <> 'running'\n"
                           "             GROUP BY h.id ORDER BY h.started_at DESC, h.rowid DESC",
                           {std::string(kNotConfirmedCode), sql_text_or_null(connection_id)},
                           [&](Statement& row) {
                               runs.push_back({row.column_text(0), row.column_int64(1)});
                           }));
    return runs;
}

Result<std::vector<EarlierCreate>> earlier_creates_of_file(const DbHandle& db,
                                                           const std::string& connection_id,
                                                           const std::string& object_name,
                                                           const std::string& source_file_path) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<EarlierCreate> creates;
    QV_TRY_STATUS(db_query(
        guard,
        std::string("SELECT h.id, h.started_at, ") + kLedgerColumns +
            "\n             FROM sync_history h JOIN sync_record_results r ON r.sync_id = h.id"
            "\n             WHERE h.connection_id = ?1 AND h.object_name = ?2 AND h.source_file_path = ?3"
            "\n             AND r.operation = 'insert' AND r.values_sent IS NOT NULL"
            "\n             ORDER BY h.started_at, h.rowid, r.request_position",
        {connection_id, object_name, source_file_path}, [&](Statement& row) {
            creates.push_back({row.column_text(0), row.column_int64(1), read_ledger_row(row, 2)});
        }));
    return creates;
}

Result<bool> any_earlier_create_of_file(const DbHandle& db, const std::string& connection_id,
                                        const std::string& object_name, const std::string& source_file_path,
                                        const std::string& error_code) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    bool any = false;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT 1 FROM sync_history h JOIN sync_record_results r ON r.sync_id = h.id"
                           "\n             WHERE h.connection_id = ?1 AND h.object_name = ?2"
                           " AND h.source_file_path = ?3 AND r.operation = 'insert'"
                           "\n             AND r.values_sent IS NOT NULL AND r.error_code = ?4 LIMIT 1",
                           {connection_id, object_name, source_file_path, error_code},
                           [&](Statement&) { any = true; }));
    return any;
}

Status store_settled_rows(const DbHandle& db, const std::string& sync_id,
                          const std::vector<StoredRecordResult>& rows) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
    QV_TRY_STATUS(write_record_results(guard, sync_id, rows));
    std::int64_t total = 0, successes = 0, inserted = 0, modified = 0, not_confirmed = 0;
    QV_TRY_STATUS(
        db_query(guard,
                 // Accepted activities are no results of the run: they show only in its counters.
                 "SELECT SUM(CASE WHEN success = 1 AND operation NOT IN ('insert', 'update') "
                 "THEN 0 ELSE 1 END), "
                 "SUM(CASE WHEN success = 1 AND operation IN ('insert', 'update') THEN 1 ELSE 0 END), "
                 "SUM(CASE WHEN success = 1 AND operation = 'insert' THEN 1 ELSE 0 END), "
                 "SUM(CASE WHEN success = 1 AND operation = 'update' THEN 1 ELSE 0 END), "
                 "SUM(CASE WHEN error_code = ?2 THEN 1 ELSE 0 END)\n"
                 "             FROM sync_record_results WHERE sync_id = ?1",
                 {sync_id, std::string(kNotConfirmedCode)}, [&](Statement& row) {
                     total = row.column_int64(0);
                     successes = row.column_int64(1);
                     inserted = row.column_int64(2);
                     modified = row.column_int64(3);
                     not_confirmed = row.column_int64(4);
                 }));
    const SqlValue summary = not_confirmed > 0
                                 ? SqlValue(not_confirmed_summary(static_cast<std::size_t>(not_confirmed),
                                                                  "Salesforce's answer was lost",
                                                                  static_cast<std::size_t>(not_confirmed)))
                                 : SqlValue();
    QV_TRY_STATUS(
        db_execute(guard,
                   "UPDATE sync_history SET records_inserted = ?1, records_modified = ?2,\n"
                   "             status = CASE WHEN status = 'interrupted' THEN status ELSE ?3 END,\n"
                   "             error_summary = CASE WHEN ?4 IS NOT NULL THEN ?4\n"
                   "                 WHEN status = 'interrupted' THEN ?5 ELSE NULL END\n"
                   "             WHERE id = ?6",
                   {inserted, modified, std::string(status_by_rows(successes, total)), summary,
                    std::string(kInterruptedSummary), sync_id}));
    return tx.commit();
}

}  // namespace quorvel

namespace quorvel {

Status store_push_clock(const DbHandle& db, const std::string& sync_id, const PushClock& clock) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_execute(
        guard,
        "UPDATE sync_history SET pushed_by = ?1, org_offset_low = ?2, org_offset_high = ?3 "
        "WHERE id = ?4",
        {sql_text_or_null(clock.pushed_by), clock.offset ? SqlValue(clock.offset->low) : SqlValue(),
         clock.offset ? SqlValue(clock.offset->high) : SqlValue(), sync_id}));
    return ok_status();
}

Result<PushClock> push_clock_of(const DbHandle& db, const std::string& sync_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    PushClock clock;
    QV_TRY_STATUS(
        db_query(guard, "SELECT pushed_by, org_offset_low, org_offset_high FROM sync_history WHERE id = ?1",
                 {sync_id}, [&](Statement& row) {
                     clock.pushed_by = row.column_optional_text(0);
                     const auto low = row.column_optional_int64(1);
                     const auto high = row.column_optional_int64(2);
                     if (low && high) clock.offset = OrgOffset{*low, *high};
                 }));
    return clock;
}

Status store_look(const DbHandle& db, const std::string& sync_id, const RunLook& look) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_execute(guard,
                             "UPDATE sync_history SET looked_at = ?1, look_made = ?2, look_not_made = ?3, "
                             "look_not_confirmed = ?4, look_error = ?5 WHERE id = ?6",
                             {look.looked_at, look.made, look.not_made, look.not_confirmed,
                              sql_text_or_null(look.error), sync_id}));
    return ok_status();
}

Result<std::map<std::string, RunLook>> run_looks(const DbHandle& db) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::map<std::string, RunLook> looks;
    QV_TRY_STATUS(db_query(guard,
                           "SELECT id, looked_at, look_made, look_not_made, look_not_confirmed, look_error "
                           "FROM sync_history WHERE looked_at IS NOT NULL",
                           {}, [&](Statement& row) {
                               RunLook look;
                               look.looked_at = row.column_int64(1);
                               look.made = row.column_optional_int64(2).value_or(0);
                               look.not_made = row.column_optional_int64(3).value_or(0);
                               look.not_confirmed = row.column_optional_int64(4).value_or(0);
                               look.error = row.column_optional_text(5);
                               looks.emplace(row.column_text(0), std::move(look));
                           }));
    return looks;
}

Result<std::vector<std::string>> runs_due_for_look(const DbHandle& db, const LookScope& scope,
                                                   std::int64_t now) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<std::string> due;
    // When the last of a run's lost requests can no longer be running, on this machine's clock: its give-up
    // time, the longest run Salesforce allows, and the spread of the org clock's offset. A run already
    // looked at since then is left alone; its candidates are the user's to judge.
    QV_TRY_STATUS(db_query(
        guard,
        "SELECT h.id, MAX(COALESCE(r.given_up_at, h.completed_at, r.sent_at)) + ?1 "
        "+ COALESCE(h.org_offset_high - h.org_offset_low, 0) + 1 AS due_at, h.looked_at\n"
        "             FROM sync_history h JOIN sync_record_results r ON r.sync_id = h.id\n"
        "             WHERE r.error_code = ?2 AND h.status <> 'running' AND r.values_sent IS NOT NULL\n"
        "             AND (?3 IS NULL OR h.connection_id = ?3) AND (?4 IS NULL OR h.object_name = ?4)\n"
        "             AND (?5 IS NULL OR h.source_file_path = ?5)\n"
        "             GROUP BY h.id HAVING due_at <= ?6 AND (h.looked_at IS NULL OR h.looked_at < due_at)\n"
        "             ORDER BY h.started_at, h.rowid",
        {kLongestRequestSeconds, std::string(kNotConfirmedCode), sql_text_or_null(scope.connection_id),
         sql_text_or_null(scope.object_name), sql_text_or_null(scope.source_file_path), now},
        [&](Statement& row) { due.push_back(row.column_text(0)); }));
    return due;
}

std::string activity_key(const std::string& operation, const std::string& parent_id,
                         const std::string& text) {
    return operation + '\x1f' + id15(parent_id) + '\x1f' + text;
}

std::string activity_source_json(const std::optional<std::string>& parent_id, const std::string& text) {
    RecordJson source = RecordJson::object();
    source["parent"] = parent_id ? RecordJson(*parent_id) : RecordJson();
    source["text"] = text;
    return source.dump();
}

Result<std::set<std::string>> made_activity_keys(const DbHandle& db, const std::string& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::set<std::string> keys;
    QV_TRY_STATUS(
        db_query(guard,
                 "SELECT r.operation, r.values_sent FROM sync_record_results r JOIN sync_history h ON h.id = "
                 "r.sync_id\n"
                 "             WHERE h.connection_id = ?1 AND r.values_sent IS NOT NULL\n"
                 "             AND r.operation IN ('feed_post', 'note', 'task', 'call', 'event')\n"
                 "             AND (r.success = 1 OR r.error_code = ?2)",
                 {connection_id, std::string(kNotConfirmedCode)}, [&](Statement& row) {
                     const RecordJson source = RecordJson::parse(row.column_text(1), nullptr, false);
                     if (!source.is_object() || !source.value("parent", RecordJson()).is_string()) return;
                     keys.insert(activity_key(row.column_text(0), source["parent"].get<std::string>(),
                                              source.value("text", std::string())));
                 }));
    return keys;
}

Result<std::vector<LedgerRow>> awaiting_activities(const DbHandle& db, const std::string& sync_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    std::vector<LedgerRow> rows;
    QV_TRY_STATUS(db_query(guard,
                           std::string("SELECT ") + kLedgerColumns +
                               " FROM sync_record_results r WHERE r.sync_id = ?1 AND r.error_code = ?2"
                               " ORDER BY r.row_number, r.rowid",
                           {sync_id, std::string(kAwaitingRecordCode)},
                           [&](Statement& row) { rows.push_back(read_ledger_row(row, 0)); }));
    return rows;
}

}  // namespace quorvel
