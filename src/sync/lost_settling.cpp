// The proof run on lost writes, and the two History actions on a run that still holds some.
#include "sync/lost_settling.h"

#include "core/sqlite.h"
#include "salesforce/rest_api.h"
#include "salesforce/signed_in_user.h"

namespace quorvel {

namespace {

constexpr std::string_view kNotConfirmedPrefix = "not confirmed by Salesforce: ";
constexpr std::string_view kMayBeWritten = " - it may have written this record";

// Why the answer of a stored not confirmed row was lost, from its text.
std::string lost_reason_of(const SyncRecordResult& result) {
    std::string_view text = result.error_message ? std::string_view(*result.error_message) : "";
    if (text.starts_with(kNotConfirmedPrefix)) text.remove_prefix(kNotConfirmedPrefix.size());
    if (text.ends_with(kMayBeWritten)) text.remove_suffix(kMayBeWritten.size());
    return text.empty() ? std::string("Salesforce's answer was lost") : std::string(text);
}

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

LostWriteOrg lost_write_org(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id) {
    LostWriteOrg org;
    org.soql = [env, db, connection_id](const std::string& text) {
        return run_soql(env, db, connection_id, text);
    };
    org.describe = [env, db, connection_id](const std::string& object_name) {
        return describe_sobject(env, db, connection_id, object_name);
    };
    org.signed_in_user_id = [env, db, connection_id] {
        return fetch_signed_in_user_id(env, db, connection_id);
    };
    return org;
}

Result<std::vector<LostRecord>> settle_lost_request(const LostWriteOrg& org, const std::string& object_name,
                                                    bool update, const std::vector<RecordJson>& sent,
                                                    std::int64_t sent_at, std::int64_t given_up_at,
                                                    const std::set<std::string>& held_ids) {
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe(object_name));
    const FieldForms fields = field_forms(describe);
    if (update) return read_back_updates(org.soql, object_name, fields, sent);
    QV_TRY_ASSIGN(std::string user_id, org.signed_in_user_id());
    const CreatedWindow window{user_id, sent_at - kCreatedClockMargin,
                               std::max(given_up_at, sent_at) + kCreatedClockMargin};
    return settle_lost_creates(org.soql, object_name, fields, sent, window, held_ids);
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
                                   (update ? ") and the record did not hold the values sent when it was asked"
                                           : ") and the org holds no record this request made");
            break;
        case LostOutcome::NotConfirmed:
            break;
    }
    return result;
}

Result<SettleCounts> recheck_sync_run(const LostWriteOrg& org, const DbHandle& db, const std::string& sync_id,
                                      std::int64_t now) {
    QV_TRY_ASSIGN(SyncHistoryEntry run, finished_run(db, sync_id));
    const std::string& object_name = run.object_name;
    QV_TRY_ASSIGN(std::vector<LostRequest> requests, lost_requests(db, sync_id, now));
    QV_TRY_ASSIGN(std::set<std::string> held, held_record_ids(db));
    SettleCounts counts;
    std::vector<StoredRecordResult> rows;
    for (const LostRequest& request : requests) {
        std::vector<RecordJson> sent;
        for (const LedgerRow& row : request.rows) {
            RecordJson record = RecordJson::parse(row.sent.values_sent, nullptr, false);
            if (record.is_discarded()) return make_app_error(codes::kDb, "A stored record sent is not JSON");
            sent.push_back(std::move(record));
        }
        QV_TRY_ASSIGN(std::vector<LostRecord> outcomes,
                      settle_lost_request(org, object_name, request.operation == "update", sent,
                                          request.sent_at, request.given_up_at, held));
        for (std::size_t k = 0; k < request.rows.size(); ++k) {
            const LedgerRow& row = request.rows[k];
            StoredRecordResult stored{row.result_id,
                                      settled_result(row.result, outcomes[k], lost_reason_of(row.result)),
                                      std::nullopt, std::nullopt, outcomes[k].id};
            if (outcomes[k].outcome == LostOutcome::Made) {
                ++counts.made;
                if (stored.result.id) held.insert(id15(*stored.result.id));
            } else if (outcomes[k].outcome == LostOutcome::NotMade) {
                ++counts.not_made;
            }
            rows.push_back(std::move(stored));
        }
    }
    QV_TRY_STATUS(store_settled_rows(db, sync_id, rows));
    // Rows the ledger holds no request of (an activity batch) stay as they were: only setting them aside
    // settles them.
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_query(guard,
                           "SELECT COUNT(*) FROM sync_record_results WHERE sync_id = ?1 AND error_code = ?2",
                           {sync_id, std::string(kNotConfirmedCode)},
                           [&](Statement& row) { counts.not_confirmed = row.column_int64(0); }));
    return counts;
}

Result<SettleCounts> set_aside_sync_run(const DbHandle& db, const std::string& sync_id) {
    // An unknown run is told as such, not set aside as an empty one.
    QV_TRY_STATUS(finished_run(db, sync_id));
    std::vector<StoredRecordResult> rows;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(db_query(
            guard,
            "SELECT id, row_number, operation, salesforce_id FROM sync_record_results "
            "WHERE sync_id = ?1 AND error_code = ?2",
            {sync_id, std::string(kNotConfirmedCode)}, [&](Statement& row) {
                SyncRecordResult result = failed_record_result(
                    static_cast<std::uint64_t>(row.column_int64(1)), row.column_text(2),
                    "set aside: Salesforce's answer was lost and this record was not looked for again; "
                    "Salesforce may have written it",
                    std::string(kSetAsideCode));
                result.id = row.column_optional_text(3);
                rows.push_back(
                    {row.column_text(0), std::move(result), std::nullopt, std::nullopt, std::nullopt});
            }));
    }
    QV_TRY_STATUS(store_settled_rows(db, sync_id, rows));
    SettleCounts counts;
    counts.set_aside = static_cast<std::int64_t>(rows.size());
    return counts;
}

}  // namespace quorvel
