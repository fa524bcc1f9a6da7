// Activities in the ledger of pushes: each one a push made is kept with its row, so pushing the same file
// again does not make it twice, and the activities of a new row whose create was not confirmed wait for
// that record, to be made once a look proves it made, or told left out once it proves it was not.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/activity_records.h"
#include "sync/sync_history.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The test send_activity_records leaves out by: the keys of the activities made before (made_activity_keys).
ActivityMadeTest made_before_in(std::set<std::string> keys);

// The ledger rows of the accepted activities of `accepted` (those confirmed), each its row's number, the
// activity's id and its source, under the request `request_id` sent at `sent_at`. They are kept as
// successes and are no results of the run.
std::vector<std::pair<SyncRecordResult, SentRecord>> accepted_activity_rows(
    const std::vector<SentActivity>& accepted, const std::string& request_id, std::int64_t sent_at);

// The waiting activities of a new row whose create Salesforce did not confirm: one failed result
// (kAwaitingRecordCode) per action text of the row, with its source.
std::vector<std::pair<SyncRecordResult, SentRecord>> awaiting_activity_rows(const DiffRow& row,
                                                                            const std::string& request_id,
                                                                            std::int64_t sent_at);

// What became of the waiting activities of run `sync_id` once its rows were looked at again: those of a
// row proven made (`made`: row number to record id) are sent with `write` and stored made or refused;
// those of a row proven not made (`not_made`) are told left out. Returns the rows to store. "DB_ERROR".
Result<std::vector<StoredRecordResult>> settle_awaiting_activities(
    const DbHandle& db, const std::string& sync_id, const std::string& object_name,
    const std::map<std::uint64_t, std::string>& made, const std::set<std::uint64_t>& not_made,
    const CompositeWriter& write, const std::function<std::int64_t()>& now);

}  // namespace quorvel
