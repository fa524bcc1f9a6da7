// Keeping activities in the ledger, and making those that waited for their row's record.
#include "sync/activity_ledger.h"

#include "core/sqlite.h"
#include "sync/push_ledger.h"
#include "sync/unconfirmed_writes.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr const char* kOperations[] = {"feed_post", "note", "task", "call", "event"};

}  // namespace

ActivityMadeTest made_before_in(std::set<std::string> keys) {
    return [keys = std::move(keys)](const std::string& operation, const std::string& parent_id,
                                    const std::string& text) {
        return keys.count(activity_key(operation, parent_id, text)) > 0;
    };
}

std::vector<std::pair<SyncRecordResult, SentRecord>> accepted_activity_rows(
    const std::vector<SentActivity>& accepted, const std::string& request_id, std::int64_t sent_at) {
    std::vector<std::pair<SyncRecordResult, SentRecord>> rows;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const SentActivity& activity = accepted[i];
        if (!activity.confirmed) continue;
        SyncRecordResult result;
        result.row_number = activity.row_number;
        result.operation = activity.operation;
        result.id = activity.id;
        result.success = true;
        rows.emplace_back(std::move(result),
                          SentRecord{request_id,
                                     static_cast<std::int64_t>(i),
                                     activity_source_json(activity.parent_id, activity.text),
                                     sent_at,
                                     {},
                                     {}});
    }
    return rows;
}

std::vector<std::pair<SyncRecordResult, SentRecord>> awaiting_activity_rows(const DiffRow& row,
                                                                            const std::string& request_id,
                                                                            std::int64_t sent_at) {
    std::vector<std::pair<SyncRecordResult, SentRecord>> rows;
    for (const char* operation : kOperations) {
        auto text = row.action_values.find(*activity_column(operation));
        if (text == row.action_values.end()) continue;
        SyncRecordResult result = failed_record_result(
            row.row_number, operation,
            "waits for its row's record, which Salesforce has not confirmed: it is made once the record is "
            "found",
            std::string(kAwaitingRecordCode));
        rows.emplace_back(std::move(result), SentRecord{request_id,
                                                        static_cast<std::int64_t>(rows.size()),
                                                        activity_source_json(std::nullopt, text->second),
                                                        sent_at,
                                                        {},
                                                        {}});
    }
    return rows;
}

Result<std::vector<StoredRecordResult>> settle_awaiting_activities(
    const DbHandle& db, const std::string& sync_id, const std::string& object_name,
    const std::map<std::uint64_t, std::string>& made, const std::set<std::uint64_t>& not_made,
    const CompositeWriter& write, const std::function<std::int64_t()>& now) {
    QV_TRY_ASSIGN(std::vector<LedgerRow> waiting, awaiting_activities(db, sync_id));
    std::vector<StoredRecordResult> stored;
    // One row per activity to send, each carrying only its own column, so the builders make exactly it.
    std::vector<DiffRow> rows;
    std::vector<const LedgerRow*> sent_rows;
    for (const LedgerRow& row : waiting) {
        const std::uint64_t number = row.result.row_number;
        const RecordJson source = RecordJson::parse(row.sent.values_sent, nullptr, false);
        const std::string text = source.is_object() ? source.value("text", std::string()) : std::string();
        if (not_made.count(number)) {
            SyncRecordResult result = row.result;
            result.error_code = kNotSavedCode;
            result.error_message = "left out: its row's record was not saved, so this was not made";
            stored.push_back({row.result_id, std::move(result), std::nullopt, std::nullopt, std::nullopt});
            continue;
        }
        if (!made.count(number)) continue;
        // Claimed before it is sent, so two looks at the run at once never make it twice; should the app
        // stop while it is out, it stays not confirmed.
        {
            QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
            QV_TRY_ASSIGN(std::int64_t claimed,
                          db_execute(guard,
                                     "UPDATE sync_record_results SET error_code = ?1, error_message = ?2 "
                                     "WHERE id = ?3 AND error_code = ?4",
                                     {std::string(kNotConfirmedCode),
                                      unsettled_row_text("the app stopped while it was being sent", ""),
                                      row.result_id, std::string(kAwaitingRecordCode)}));
            if (claimed == 0) continue;
        }
        DiffRow activity;
        activity.row_number = number;
        activity.action_values[*activity_column(row.result.operation)] = text;
        rows.push_back(std::move(activity));
        sent_rows.push_back(&row);
    }
    if (rows.empty()) return stored;
    std::vector<const DiffRow*> pointers;
    for (const DiffRow& row : rows)
        pointers.push_back(&row);
    RecordIdByRow ids(made.begin(), made.end());
    std::vector<SyncRecordResult> failed;
    std::vector<SentActivity> accepted;
    (void)send_activity_records(pointers, ids, object_name, write, now, failed, {}, &accepted);
    // Each activity is told by its row and operation: made, or why not.
    for (const LedgerRow* row : sent_rows) {
        SyncRecordResult result = row->result;
        auto made_one = std::find_if(accepted.begin(), accepted.end(), [&](const SentActivity& a) {
            return a.confirmed && a.row_number == result.row_number && a.operation == result.operation;
        });
        auto refused = std::find_if(failed.begin(), failed.end(), [&](const SyncRecordResult& r) {
            return r.row_number == result.row_number && r.operation == result.operation;
        });
        std::optional<SentRecord> source;
        if (made_one != accepted.end()) {
            result.success = true;
            result.id = made_one->id;
            result.error_code.reset();
            result.error_message.reset();
            source = row->sent;
            source->values_sent = activity_source_json(made_one->parent_id, made_one->text);
            accepted.erase(made_one);
        } else if (refused != failed.end()) {
            result = *refused;
            failed.erase(refused);
        } else {
            continue;
        }
        stored.push_back({row->result_id, std::move(result), std::move(source), std::nullopt, std::nullopt});
    }
    return stored;
}

}  // namespace quorvel
