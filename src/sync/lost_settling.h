// Settling writes whose answer was lost, by proof from the org alone: during a push right after the
// answer was given up, and later from History (looked at again, or set aside by the user).
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"
#include "sync/activity_records.h"
#include "sync/org_clock.h"
#include "sync/push_ledger.h"
#include "sync/unconfirmed_writes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What settling asks the org: its records, how it stores an object's values, who is signed in, and its
// clock as its replies show it.
struct LostWriteOrg {
    SoqlRunner soql;
    std::function<Result<DescribeResponse>(const std::string& object_name)> describe;
    std::function<Result<std::string>()> signed_in_user_id;
    // The latest time the org's replies showed; none when they showed none.
    OrgTimeReader org_time;
    // The org clock's offset from this machine's, from the replies so far; none when not measured.
    std::function<std::optional<OrgOffset>()> offset;
    // The env whose every reply is read for the clock: the push writes through it too.
    SalesforceEnv env;
    // Writes records on the org (the activities that waited for a record a look proved made).
    CompositeWriter write;
};

// The org of `connection_id` through the REST API, its clock read from every reply that comes through it
// against `local_now` (none: env.now).
LostWriteOrg lost_write_org(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                            std::function<std::int64_t()> local_now = {});

// One request whose answer was lost, as the ledger holds it.
struct LostLook {
    std::string object_name;
    bool update = false;
    std::vector<RecordJson> sent;                   // in request order
    std::vector<std::optional<RecordJson>> before;  // an update's values as reviewed, when known
    std::int64_t sent_at = 0;                       // this machine's clock
    std::int64_t given_up_at = 0;
    PushClock clock;  // who pushed, and the org clock's offset during the push
};

// What the org holds of the records of one lost request: updates are read back; creates are looked for
// among the records the user who pushed created in the request's window on the org's clock, less those
// any row in `held_ids` holds (settle_lost_creates). Without a known user, creates stay not confirmed
// without asking. Fails with the org's error; the records then stay not confirmed.
Result<std::vector<LostRecord>> settle_lost_request(const LostWriteOrg& org, const LostLook& look,
                                                    const std::set<std::string>& held_ids);

// The result of a not confirmed row once settled: made (success, the record's id), not made
// (kNotSavedCode, saying why), changed since (kChangedSinceCode), or still not confirmed with the words of
// its candidate while it is not proven either way. `reason` is why the answer was lost.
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
// shows (counts, status and summary of the run follow) with the look's counts on the run. "NOT_FOUND" for
// an unknown run, "VALIDATION_ERROR" for a run still running, "DB_ERROR", or the org's error when it
// cannot be asked: the rows are then unchanged, the error is kept as the run's look and goes to
// `diagnostics` in full.
Result<SettleCounts> recheck_sync_run(const LostWriteOrg& org, const DbHandle& db, const std::string& sync_id,
                                      std::int64_t now,
                                      const std::function<void(std::string_view)>& diagnostics = {});

// The words a failed look leaves on a run and its rows.
std::string look_failed_text(const AppError& error);

// Looks again, without the user asking, at every run of `scope` whose lost requests can no longer be
// running (runs_due_for_look): the next review of a file and History settle what time has settled. The
// org of each run's connection comes from `org_of`. A failure never fails the caller: it goes to
// `diagnostics` and stays on the run's look.
void look_again_when_due(const std::function<LostWriteOrg(const std::string& connection_id)>& org_of,
                         const DbHandle& db, const LookScope& scope, std::int64_t now,
                         const std::function<void(std::string_view)>& diagnostics);

// The user's word on the not confirmed rows of run `sync_id`, at `now`: they are set aside (kSetAsideCode),
// so the next review offers them as new again (marked "set aside on {date}") and the run no longer waits
// on them; activities waiting for their records are left out. "NOT_FOUND", "VALIDATION_ERROR" for a run
// still running, "DB_ERROR".
Result<SettleCounts> set_aside_sync_run(const DbHandle& db, const std::string& sync_id, std::int64_t now);

}  // namespace quorvel
