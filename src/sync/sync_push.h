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
    // Stands in for run_soql on the diff's connection when set (the org is asked about writes whose
    // answer was lost; the describe and the signed-in user still come from the connection).
    std::function<Result<SoqlResult>(const std::string& soql)> query;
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

// A review of a file exported from another org than the one it was compared with, pushed before the user
// chose that org on purpose.
inline constexpr const char* kOtherOrgUnconfirmed =
    "This file was exported from another Salesforce org than the one it would be written to. Choose that "
    "org on purpose, then apply again.";

// The text of a record Salesforce refused: every error in order, the first as its message (its code is
// the result's code), each other as "CODE: message", each followed by the fields it names
// ("(field: Share__c)", "(fields: A, B)"), joined by "; ".
std::string refused_record_text(const std::vector<CompositeErrorDetail>& errors);

// One reply of a create or update call as the run's result for that row: the record's id from the reply,
// else `row_id` (the id of the row's record, which a refused update still names); every error of a refusal.
SyncRecordResult record_result_from_composite(std::uint64_t row_number, const std::string& operation,
                                              const CompositeRecordResult& reply,
                                              const std::optional<std::string>& row_id = std::nullopt);

// Pushes the selected rows (no selection: every row the review did not mark with a ledger mark) of `diff`
// to the diff's own connection. A new row without values or a modified row without an id gets a failed
// result of its own (nothing is sent). Fails before any Salesforce call when the object name is not an API
// name or the review has no base and was not confirmed (kTwoWayUnconfirmed; both "VALIDATION_ERROR"), or
// when the run's history row cannot be opened ("DB_ERROR"). When the closing history transaction fails
// after the writes, the result is still returned, with `history_error` saying so; the history row then
// stays 'running'.
//
// Creates and updates go out in chunks of 200. Before a chunk is sent, the ledger durably holds each of
// its rows as not confirmed, with the row number, the values sent, its request and the time the request
// left; when that cannot be stored the chunk and the rest of its list are not sent (their rows say so).
// Salesforce's answer replaces the rows (with the run's counts so far), so a run cut short lists exactly
// what Salesforce confirmed. A chunk whose answer is lost (CompositeWriteOutcome::unconfirmed: the connection
// broke or timed out, a server error or a gateway page came back) is settled by proof only
// (settle_lost_request), on the org's clock as its replies show it and among the records of the user
// signed in when the push started (both kept with the run): made, or, while that cannot be proven,
// "NOT_CONFIRMED" (kNotConfirmedCode) naming the record that may be it, with the run's error summary saying
// so, until a look from History or the next review settles it or the user sets it aside. Right after the
// answer is lost the request may still be running, so the push itself never tells a row not saved.
// Activities an earlier push to the connection made are not made again; those of a row whose create is not
// confirmed wait in the ledger (kAwaitingRecordCode) for its record.
Result<SyncResult> run_sync_push(const SalesforceEnv& env, const DbHandle& db, DiffResult diff,
                                 std::optional<std::string> source_file_path,
                                 std::optional<std::set<std::uint64_t>> selection,
                                 const SyncPushDeps& deps = {});

}  // namespace quorvel
