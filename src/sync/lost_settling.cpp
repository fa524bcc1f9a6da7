// The proof run on lost writes, and the two History actions on a run that still holds some.
#include "sync/lost_settling.h"

#include "core/clock.h"
#include "core/sqlite.h"
#include "salesforce/rest_api.h"
#include "salesforce/signed_in_user.h"
#include "sync/activity_ledger.h"
#include "sync/org_clock.h"

#include <algorithm>
#include <memory>

namespace quorvel {

namespace {

constexpr std::string_view kNotConfirmedPrefix = "not confirmed by Salesforce: ";
constexpr std::string_view kMayBeWritten = " - it may have written this record";

constexpr std::string_view kUnsettledPrefix = "not confirmed (may already be in Salesforce): ";
constexpr std::string_view kCandidatePrefix = "not confirmed: ";
constexpr std::string_view kLookFailed = "; looking in Salesforce failed: ";

// Why the answer of a stored not confirmed row was lost, from its text (of this version or an older one).
std::string lost_reason_of(const SyncRecordResult& result) {
    std::string_view text = result.error_message ? std::string_view(*result.error_message) : "";
    for (std::string_view prefix : {kNotConfirmedPrefix, kUnsettledPrefix, kCandidatePrefix})
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    if (text.ends_with(kMayBeWritten)) text.remove_suffix(kMayBeWritten.size());
    // What a look added after the reason: its failure, or a candidate's words.
    for (std::string_view tail : {kLookFailed, std::string_view("; may already be in Salesforce as ")})
        if (auto at = text.find(tail); at != std::string_view::npos) text = text.substr(0, at);
    return text.empty() ? std::string("Salesforce's answer was lost") : std::string(text);
}

// A window that covers the request whatever the org's clock, when its offset was not measured: records
// in it can only be candidates.
constexpr std::int64_t kUnmeasuredSpread = 3600;

// A run still running holds rows whose request is with Salesforce: its own answer settles them, and
// asking the org before it comes would tell a record not made that may yet be made.
Result<SyncHistoryEntry> finished_run(const DbHandle& db, const std::string& sync_id) {
    QV_TRY_ASSIGN(SyncHistoryEntry run, find_sync_run(db, sync_id));
    if (run.status == "running")
        return make_app_error(codes::kValidation,
                              "This push is still running: its rows are settled by Salesforce's answer");
    return run;
}

}  // namespace

LostWriteOrg lost_write_org(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                            std::function<std::int64_t()> local_now) {
    if (!local_now) local_now = env.now ? env.now : std::function<std::int64_t()>(now_unix_seconds);
    auto clock = std::make_shared<OrgClockWatch>(env.http, std::move(local_now));
    SalesforceEnv watched = env;
    watched.http = clock;
    LostWriteOrg org;
    org.soql = [watched, db, connection_id](const std::string& text) {
        return run_soql(watched, db, connection_id, text);
    };
    org.describe = [watched, db, connection_id](const std::string& object_name) {
        return describe_sobject(watched, db, connection_id, object_name);
    };
    org.signed_in_user_id = [watched, db, connection_id] {
        return fetch_signed_in_user_id(watched, db, connection_id);
    };
    org.org_time = [clock] { return clock->latest_org_time(); };
    org.offset = [clock] { return clock->offset(); };
    org.env = watched;
    org.write = [watched, db, connection_id](const std::string& object_name, std::vector<RecordJson> records,
                                             bool update) {
        return composite_write(watched, db, connection_id, object_name, std::move(records), update);
    };
    return org;
}

Result<std::vector<LostRecord>> settle_lost_request(const LostWriteOrg& org, const LostLook& look,
                                                    const std::set<std::string>& held_ids) {
    const std::optional<OrgOffset>& offset = look.clock.offset;
    const std::int64_t given_up = std::max(look.given_up_at, look.sent_at);
    if (!look.update && !look.clock.pushed_by) return std::vector<LostRecord>(look.sent.size());
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe(look.object_name));
    const FieldForms fields = field_forms(describe);
    if (look.update) {
        std::optional<std::int64_t> absent_after;
        if (offset) absent_after = given_up + offset->high + 1 + kLongestRequestSeconds;
        return read_back_updates(org.soql, look.object_name, fields, look.sent, look.before, absent_after,
                                 org.org_time);
    }
    CreatedWindow window{*look.clock.pushed_by, look.sent_at - kUnmeasuredSpread,
                         given_up + kUnmeasuredSpread, false};
    // This machine's whole seconds: the true times lie within the second after each.
    if (offset)
        window = {*look.clock.pushed_by, look.sent_at + offset->low, given_up + 1 + offset->high, true};
    return settle_lost_creates(org.soql, look.object_name, fields, look.sent, window, held_ids, org.org_time);
}

std::string look_failed_text(const AppError& error) {
    return "looking in Salesforce failed: " + error.message;
}

SyncRecordResult settled_result(const SyncRecordResult& before, const LostRecord& outcome,
                                const std::string& reason) {
    SyncRecordResult result = before;
    const bool update = before.operation == "update";
    switch (outcome.outcome) {
        case LostOutcome::Made:
            result.success = true;
            if (!update || !result.id) result.id = outcome.id;
            result.error_message.reset();
            result.error_code.reset();
            break;
        case LostOutcome::NotMade:
            result.success = false;
            if (!update) result.id.reset();
            result.error_code = kNotSavedCode;
            result.error_message = "not saved: Salesforce's answer was lost (" + reason +
                                   (update ? ") and the record does not hold the values sent"
                                           : ") and the org holds no record this request made");
            break;
        case LostOutcome::ChangedSince:
            result.success = false;
            result.error_code = kChangedSinceCode;
            result.error_message = outcome.words;
            break;
        case LostOutcome::NotConfirmed:
            result.success = false;
            if (!update) result.id.reset();
            result.error_code = kNotConfirmedCode;
            result.error_message = unsettled_row_text(reason, outcome.words);
            break;
    }
    return result;
}

Result<SettleCounts> recheck_sync_run(const LostWriteOrg& org, const DbHandle& db, const std::string& sync_id,
                                      std::int64_t now,
                                      const std::function<void(std::string_view)>& diagnostics) {
    QV_TRY_ASSIGN(SyncHistoryEntry run, finished_run(db, sync_id));
    QV_TRY_ASSIGN(std::vector<LostRequest> requests, lost_requests(db, sync_id, now));
    QV_TRY_ASSIGN(std::set<std::string> held, held_record_ids(db));
    QV_TRY_ASSIGN(PushClock clock, push_clock_of(db, sync_id));
    SettleCounts counts;
    std::vector<StoredRecordResult> rows;
    std::optional<AppError> failure;
    for (const LostRequest& request : requests) {
        LostLook look{run.object_name, request.operation == "update", {},   {},
                      request.sent_at, request.given_up_at,           clock};
        for (const LedgerRow& row : request.rows) {
            RecordJson record = RecordJson::parse(row.sent.values_sent, nullptr, false);
            if (record.is_discarded()) return make_app_error(codes::kDb, "A stored record sent is not JSON");
            look.sent.push_back(std::move(record));
            RecordJson was = RecordJson::parse(row.sent.values_before, nullptr, false);
            look.before.push_back(was.is_object() ? std::optional<RecordJson>(std::move(was)) : std::nullopt);
        }
        auto outcomes = settle_lost_request(org, look, held);
        if (!outcomes.ok()) {
            // The rows keep their state and say why they are still open; the rest is still looked at.
            if (diagnostics)
                diagnostics("Looking again at a push's lost answers failed: " + outcomes.error().message);
            if (!failure) failure = outcomes.error();
            for (const LedgerRow& row : request.rows) {
                SyncRecordResult result = row.result;
                result.error_message = unsettled_row_text(lost_reason_of(row.result), "") +
                                       std::string(kLookFailed) + outcomes.error().message;
                rows.push_back({row.result_id, std::move(result), std::nullopt, std::nullopt, std::nullopt});
            }
            continue;
        }
        for (std::size_t k = 0; k < request.rows.size(); ++k) {
            const LedgerRow& row = request.rows[k];
            const LostRecord& outcome = (*outcomes)[k];
            StoredRecordResult stored{row.result_id,
                                      settled_result(row.result, outcome, lost_reason_of(row.result)),
                                      std::nullopt, std::nullopt, outcome.id};
            if (outcome.outcome == LostOutcome::Made) {
                ++counts.made;
                if (stored.result.id) held.insert(id15(*stored.result.id));
            } else if (outcome.outcome == LostOutcome::NotMade ||
                       outcome.outcome == LostOutcome::ChangedSince) {
                ++counts.not_made;
            }
            rows.push_back(std::move(stored));
        }
    }
    // The activities that waited for a row's record follow what the look found of it.
    std::map<std::uint64_t, std::string> made_rows;
    std::set<std::uint64_t> not_made_rows;
    for (const StoredRecordResult& stored : rows) {
        if (stored.result.operation != "insert") continue;
        if (stored.result.success && stored.result.id)
            made_rows[stored.result.row_number] = *stored.result.id;
        if (stored.result.error_code == kNotSavedCode) not_made_rows.insert(stored.result.row_number);
    }
    if (!made_rows.empty() || !not_made_rows.empty()) {
        const SalesforceEnv& env = org.env;
        QV_TRY_ASSIGN(
            std::vector<StoredRecordResult> activities,
            settle_awaiting_activities(db, sync_id, run.object_name, made_rows, not_made_rows, org.write,
                                       env.now ? env.now : std::function<std::int64_t()>(now_unix_seconds)));
        rows.insert(rows.end(), std::make_move_iterator(activities.begin()),
                    std::make_move_iterator(activities.end()));
    }
    QV_TRY_STATUS(store_settled_rows(db, sync_id, rows));
    // Rows the ledger holds no request of (an activity batch) stay as they were: only setting them aside
    // settles them.
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(
            db_query(guard, "SELECT COUNT(*) FROM sync_record_results WHERE sync_id = ?1 AND error_code = ?2",
                     {sync_id, std::string(kNotConfirmedCode)},
                     [&](Statement& row) { counts.not_confirmed = row.column_int64(0); }));
    }
    RunLook kept{now, counts.made, counts.not_made, counts.not_confirmed, std::nullopt};
    if (failure) kept.error = look_failed_text(*failure);
    if (!clock.pushed_by && !requests.empty())
        kept.error = "the user who made this push is not known, so its new records cannot be looked for";
    QV_TRY_STATUS(store_look(db, sync_id, kept));
    if (failure) return *failure;
    return counts;
}

void look_again_when_due(const std::function<LostWriteOrg(const std::string& connection_id)>& org_of,
                         const DbHandle& db, const LookScope& scope, std::int64_t now,
                         const std::function<void(std::string_view)>& diagnostics) {
    auto due = runs_due_for_look(db, scope, now);
    if (!due.ok()) {
        if (diagnostics) diagnostics("Finding pushes to look at again failed: " + due.error().message);
        return;
    }
    for (const std::string& sync_id : *due) {
        auto run = find_sync_run(db, sync_id);
        if (!run.ok() || !run->connection_id) continue;
        // Its failure is kept on the run (and told to diagnostics) by the look itself.
        (void)recheck_sync_run(org_of(*run->connection_id), db, sync_id, now, diagnostics);
    }
}

Result<SettleCounts> set_aside_sync_run(const DbHandle& db, const std::string& sync_id, std::int64_t now) {
    // An unknown run is told as such, not set aside as an empty one.
    QV_TRY_STATUS(finished_run(db, sync_id));
    std::vector<StoredRecordResult> rows;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(db_query(
            guard,
            "SELECT id, row_number, operation, salesforce_id, error_code FROM sync_record_results "
            "WHERE sync_id = ?1 AND error_code IN (?2, ?3)",
            {sync_id, std::string(kNotConfirmedCode), std::string(kAwaitingRecordCode)}, [&](Statement& row) {
                const bool waiting = row.column_text(4) == kAwaitingRecordCode;
                SyncRecordResult result = failed_record_result(
                    static_cast<std::uint64_t>(row.column_int64(1)), row.column_text(2),
                    waiting
                        ? "left out: its row was set aside before its record was found, so this was not made"
                        : "set aside: Salesforce's answer was lost and this record was not looked for "
                          "again; Salesforce may have written it",
                    std::string(kSetAsideCode));
                result.id = row.column_optional_text(3);
                rows.push_back(
                    {row.column_text(0), std::move(result), std::nullopt, std::nullopt, std::nullopt});
            }));
    }
    QV_TRY_STATUS(store_settled_rows(db, sync_id, rows));
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(
            db_execute(guard, "UPDATE sync_history SET set_aside_at = ?1 WHERE id = ?2", {now, sync_id}));
    }
    SettleCounts counts;
    counts.set_aside = std::count_if(rows.begin(), rows.end(), [](const StoredRecordResult& row) {
        return row.result.operation == "insert" || row.result.operation == "update";
    });
    return counts;
}

}  // namespace quorvel
