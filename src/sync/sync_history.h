// The history of pushes: one `sync_history` row per run, opened 'running' before the first Salesforce
// call and closed together with its per-record rows in one transaction; and the listing the History tab
// shows, newest first.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/sync_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct SyncHistoryEntry {
    std::string id;
    std::optional<std::string> connection_id;
    std::optional<std::string> query_id;
    std::string object_name;
    std::optional<std::string> source_file_path;
    std::string status;
    std::int64_t records_modified = 0;
    std::int64_t records_inserted = 0;
    std::int64_t records_deleted = 0;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> completed_at;
    std::optional<std::string> error_summary;
    bool operator==(const SyncHistoryEntry&) const = default;
};

inline constexpr std::int64_t kDefaultSyncHistoryLimit = 100;

// The twelve members in declaration order, absent values as null.
nlohmann::ordered_json sync_history_entry_to_json(const SyncHistoryEntry& entry);

// Opens the run's row with status 'running', under the database lock and outside any transaction.
// "DB_ERROR" with the database's text when it is refused (an unknown connection id included).
Status insert_sync_start(const DbHandle& db, const std::string& sync_id, const std::string& connection_id,
                         const std::string& object_name, const std::optional<std::string>& source_file_path,
                         std::int64_t started_at);

// What the end of a run writes on its row.
struct SyncCompletion {
    std::string sync_id;
    std::string status;  // "success", "partial" or "failed"
    std::int64_t records_inserted = 0;
    std::int64_t records_modified = 0;
    std::int64_t completed_at = 0;
};

// Closes the run: the row's final status and counts and one `sync_record_results` row per result (in
// the given order, each with an id from `new_id`), all in one deferred transaction. Any failure rolls
// everything back, so the row stays 'running' without per-record rows, and is returned as "DB_ERROR".
Status finish_sync_history(const DbHandle& db, const SyncCompletion& completion,
                           const std::vector<SyncRecordResult>& results,
                           const std::function<std::string()>& new_id);

// Stores per-record rows of a run that is still open, in one transaction, for runs that keep each chunk's
// results as they return (a run cut short then still holds what Salesforce confirmed). "DB_ERROR" with
// nothing stored when it fails.
Status append_sync_record_results(const DbHandle& db, const std::string& sync_id,
                                  const std::vector<SyncRecordResult>& results,
                                  const std::function<std::string()>& new_id);

// Writes the run's error summary (why a run stopped part-way). "DB_ERROR" when it is refused.
Status set_sync_error_summary(const DbHandle& db, const std::string& sync_id, const std::string& summary);

// What the ledger keeps of a record whose request went out: which request (and where in it), the record
// as it was sent and when the request left. Stored with the row before the request goes out and never
// changed by an answer.
struct SentRecord {
    std::string request_id;
    std::int64_t position = 0;  // the record's place in its request, from 0
    std::string values_sent;    // the record sent, as JSON text
    std::int64_t sent_at = 0;   // Unix seconds
    // An update: the record's values of the fields sent as the review saw them (JSON text); empty for
    // a create, or when not known.
    std::string values_before;
    std::string values_key;  // the 16 bytes of a create's values_key_bits(); empty for others
};

// One per-record row under an id of its own, so that a row stored before Salesforce answered (as not
// confirmed) is replaced by the answer, and a run cut short keeps exactly what was confirmed. `sent`,
// `given_up_at` (when the run stopped waiting for a lost answer) and `candidate_id` (a record that may be
// this row's, not proven) are kept once stored: a later write without them leaves them as they are.
struct StoredRecordResult {
    std::string id;
    SyncRecordResult result;
    std::optional<SentRecord> sent;
    std::optional<std::int64_t> given_up_at;
    std::optional<std::string> candidate_id;
};

// Where an open run stands, stored in one transaction: its per-record rows (each inserted, or replacing
// the row of the same id), its counts of successful creates and updates so far, and its error summary
// (none clears it). "DB_ERROR" with nothing stored when it fails.
struct SyncProgress {
    std::string sync_id;
    std::vector<StoredRecordResult> results;
    std::int64_t records_inserted = 0;
    std::int64_t records_modified = 0;
    std::optional<std::string> error_summary;
};
Status save_sync_progress(const DbHandle& db, const SyncProgress& progress);

// Inserts each row, or replaces the one of the same id, inside the caller's transaction.
Status write_record_results(DbGuard& guard, const std::string& sync_id,
                            const std::vector<StoredRecordResult>& results);

// Closes a run as finish_sync_history does, its rows inserted or replaced by id and its error summary set
// (none clears it), in one transaction; any failure rolls all of it back ("DB_ERROR").
Status close_sync_run(const DbHandle& db, const SyncCompletion& completion,
                      const std::vector<StoredRecordResult>& results,
                      const std::optional<std::string>& error_summary);

// The newest runs first, at most `limit` (100 when none; a negative limit gives every row).
Result<std::vector<SyncHistoryEntry>> list_sync_history(const DbHandle& db,
                                                        std::optional<std::int64_t> limit);

// The run `sync_id`. "NOT_FOUND" for a run the history does not hold, "DB_ERROR".
Result<SyncHistoryEntry> find_sync_run(const DbHandle& db, const std::string& sync_id);

}  // namespace quorvel
