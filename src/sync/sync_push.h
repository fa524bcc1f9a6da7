// The push of a reviewed diff to Salesforce: creates, then updates, then activity records, each outcome
// a SyncRecordResult, the run recorded in the sync history. A Salesforce failure never stops the run;
// only the database can end it with an error.
#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"
#include "sync/activity_records.h"
#include "sync/sync_records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace quorvel {

// What a run reads besides the database and the org; tests fix them.
struct SyncPushDeps {
    std::function<std::int64_t()> now = now_unix_seconds;  // started_at, completed_at, event times
    std::function<std::string()> new_id = new_uuid_v4;     // the sync id and every per-record row id
    // Stands in for composite_write on the diff's connection when set.
    CompositeWriter write;
};

// The message of a SyncResult whose writes were made but whose history could not be saved.
inline constexpr const char* kHistoryNotSavedPrefix =
    "The changes were sent to Salesforce, but the sync history could not be saved: ";

// The failure of a selected modified row that names no record (a new row without values fails with
// kNothingToCreate).
inline constexpr const char* kNoIdToUpdate = "This row has no record Id to update";
// A review without a base (DiffResult::two_way_reason) pushed before the user confirmed it.
inline constexpr const char* kTwoWayUnconfirmed =
    "This review could not tell your edits from changes made in Salesforce since the sheet was opened. "
    "Confirm that the sheet's values may overwrite them, then apply again.";

// One reply of a create or update call as the run's result for that row.
SyncRecordResult record_result_from_composite(std::uint64_t row_number, const std::string& operation,
                                              const CompositeRecordResult& reply);

// Pushes the selected rows (no selection: every row) of `diff` to the diff's own connection. A new row
// without values or a modified row without an id gets a failed result of its own (nothing is sent). Fails
// before any Salesforce call when the object name is not an API name or the review has no base and was not
// confirmed (kTwoWayUnconfirmed; both "VALIDATION_ERROR"), or when the run's
// history row cannot be opened ("DB_ERROR"). When the closing history transaction fails after the writes, the
// result is still returned, with `history_error` saying so; the history row then stays 'running'.
Result<SyncResult> run_sync_push(const SalesforceEnv& env, const DbHandle& db, DiffResult diff,
                                 std::optional<std::string> source_file_path,
                                 std::optional<std::set<std::uint64_t>> selection,
                                 const SyncPushDeps& deps = {});

}  // namespace quorvel
