// Settling writes whose answer was lost, by proof from the org alone: during a push right after the
// answer was given up, and later from History (looked at again, or set aside by the user).
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"
#include "sync/push_ledger.h"
#include "sync/unconfirmed_writes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// What settling asks the org: its records, how it stores an object's values, who is signed in.
struct LostWriteOrg {
    SoqlRunner soql;
    std::function<Result<DescribeResponse>(const std::string& object_name)> describe;
    std::function<Result<std::string>()> signed_in_user_id;
};

// The org of `connection_id` through the REST API.
LostWriteOrg lost_write_org(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id);

// What the org holds of the records of one request whose answer was lost (`sent`, in request order),
// sent at `sent_at` and given up at `given_up_at`: updates are read back; creates are looked for among
// the records the signed-in user created inside that window (widened by the clock margin) whose ids no
// row in `held_ids` holds. Fails with the org's error; the records then stay not confirmed.
Result<std::vector<LostRecord>> settle_lost_request(const LostWriteOrg& org, const std::string& object_name,
                                                    bool update, const std::vector<RecordJson>& sent,
                                                    std::int64_t sent_at, std::int64_t given_up_at,
                                                    const std::set<std::string>& held_ids);

// The result of a not confirmed row once settled: made (success, the record's id), not made
// (kNotSavedCode, saying why), or `before` unchanged while it is not proven either way. `reason` is why
// the answer was lost.
SyncRecordResult settled_result(const SyncRecordResult& before, const LostRecord& outcome,
                                const std::string& reason);

// What looking at a run again or setting it aside did.
struct SettleCounts {
    std::int64_t made = 0;
    std::int64_t not_made = 0;
    std::int64_t not_confirmed = 0;  // the run's rows still not confirmed afterwards
    std::int64_t set_aside = 0;
};

// Looks at the not confirmed rows of run `sync_id` again with the same proof, now, and stores what it
// shows (counts, status and summary of the run follow). "NOT_FOUND" for an unknown run, "VALIDATION_ERROR"
// for a run still running, "DB_ERROR", or the org's error when it cannot be asked (nothing is changed
// then).
Result<SettleCounts> recheck_sync_run(const LostWriteOrg& org, const DbHandle& db, const std::string& sync_id,
                                      std::int64_t now);

// The user's word on the not confirmed rows of run `sync_id`: they are set aside (kSetAsideCode), so no
// review keeps them from being pushed again and the run no longer waits on them. "NOT_FOUND",
// "VALIDATION_ERROR" for a run still running, "DB_ERROR".
Result<SettleCounts> set_aside_sync_run(const DbHandle& db, const std::string& sync_id);

}  // namespace quorvel
