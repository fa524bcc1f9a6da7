// The ledger of pushes read back: what each request sent, kept on the per-record rows of the history
// before it went out. From it a lost answer is settled (the requests still unsettled, the record ids
// the history already holds), and the review tells which new rows an earlier push of a file created or
// may have created.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/org_clock.h"
#include "sync/sync_history.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// One per-record row of the ledger.
struct LedgerRow {
    std::string result_id;
    SyncRecordResult result;
    SentRecord sent;
    std::optional<std::int64_t> given_up_at;
    std::optional<std::string> candidate_id;
};

// A request of a run whose answer never came: its not confirmed rows in request order, and the window in
// which Salesforce may have written them, from when it left to when the run gave up on it (the run's end
// when it was cut off, `now` when it never ended).
struct LostRequest {
    std::string request_id;
    std::string operation;  // "insert" or "update"
    std::int64_t sent_at = 0;
    std::int64_t given_up_at = 0;
    std::vector<LedgerRow> rows;
};

// The requests of run `sync_id` that hold rows not confirmed, oldest first. "DB_ERROR" on failure.
Result<std::vector<LostRequest>> lost_requests(const DbHandle& db, const std::string& sync_id,
                                               std::int64_t now);

// The 15-character form of every record id a row of any run holds.
Result<std::set<std::string>> held_record_ids(const DbHandle& db);

// Runs on `connection_id` with rows still not confirmed, and how many, newest first; a run still running
// is not among them (its answers are still coming).
struct UnsettledRun {
    std::string sync_id;
    std::int64_t not_confirmed = 0;
    bool operator==(const UnsettledRun&) const = default;
};
Result<std::vector<UnsettledRun>> unsettled_runs(const DbHandle& db,
                                                 const std::optional<std::string>& connection_id);

// A create an earlier push of a file sent: the run, when it started, and the row as the ledger holds it.
struct EarlierCreate {
    std::string sync_id;
    std::int64_t started_at = 0;
    LedgerRow row;
};
// The creates every earlier push of `source_file_path` to this connection and object sent, oldest first.
Result<std::vector<EarlierCreate>> earlier_creates_of_file(const DbHandle& db,
                                                           const std::string& connection_id,
                                                           const std::string& object_name,
                                                           const std::string& source_file_path);
// Whether any of those creates stands with `error_code`, found without reading them. "DB_ERROR".
Result<bool> any_earlier_create_of_file(const DbHandle& db, const std::string& connection_id,
                                        const std::string& object_name, const std::string& source_file_path,
                                        const std::string& error_code);

// Stores the rows of a run settled after it ended (each replaced by id) and brings the run's counts,
// status and summary in line with its rows, in one transaction: a finished run is 'success', 'partial' or
// 'failed' by its rows; a run cut off stays 'interrupted'. The summary counts the rows still not
// confirmed. "DB_ERROR" with nothing stored on failure.
Status store_settled_rows(const DbHandle& db, const std::string& sync_id,
                          const std::vector<StoredRecordResult>& rows);

// Who pushed a run (the signed-in user's Id when it started) and the org clock's offset measured during
// it: a lost answer is looked for among that user's records, on that clock. None when not known.
struct PushClock {
    std::optional<std::string> pushed_by;
    std::optional<OrgOffset> offset;
};
// "DB_ERROR" on failure.
Status store_push_clock(const DbHandle& db, const std::string& sync_id, const PushClock& clock);
Result<PushClock> push_clock_of(const DbHandle& db, const std::string& sync_id);

// What the last look at a run's lost answers found, kept on the run so History can still tell it.
struct RunLook {
    std::int64_t looked_at = 0;
    std::int64_t made = 0;
    std::int64_t not_made = 0;
    std::int64_t not_confirmed = 0;
    std::optional<std::string> error;  // why the org could not be asked, in the app's words
    bool operator==(const RunLook&) const = default;
};
Status store_look(const DbHandle& db, const std::string& sync_id, const RunLook& look);
// Every run that was looked at, by sync id.
Result<std::map<std::string, RunLook>> run_looks(const DbHandle& db);

// The runs (of one connection, object or file when given) with rows still not confirmed whose lost
// requests can no longer be running at `now` (this machine's clock) and that were not looked at since,
// oldest first: they are looked at again without the user asking. "DB_ERROR".
struct LookScope {
    std::optional<std::string> connection_id;
    std::optional<std::string> object_name;
    std::optional<std::string> source_file_path;
};
Result<std::vector<std::string>> runs_due_for_look(const DbHandle& db, const LookScope& scope,
                                                   std::int64_t now);

// The key an activity is known by in the ledger: its operation word, the record it is logged against (by
// its 15-character id) and its text.
std::string activity_key(const std::string& operation, const std::string& parent_id, const std::string& text);
// The ledger's text of an activity's source ({"parent": id or null, "text": text}).
std::string activity_source_json(const std::optional<std::string>& parent_id, const std::string& text);

// The keys of the activities every push to `connection_id` made, or may have made. "DB_ERROR".
Result<std::set<std::string>> made_activity_keys(const DbHandle& db, const std::string& connection_id);

// The activities of run `sync_id` that wait for their row's record (kAwaitingRecordCode). "DB_ERROR".
Result<std::vector<LedgerRow>> awaiting_activities(const DbHandle& db, const std::string& sync_id);

}  // namespace quorvel
