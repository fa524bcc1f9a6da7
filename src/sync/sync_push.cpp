// run_sync_push: the work lists, the calls in their fixed order, the results and the history.
#include "sync/sync_push.h"

#include "salesforce/rest_api.h"
#include "sync/sync_history.h"

#include <algorithm>

namespace quorvel {

namespace {

struct WorkList {
    std::vector<std::uint64_t> row_numbers;
    std::vector<RecordJson> records;
};

// Sends one work list and appends a result for every row of it: the reply's, or a failure for a row
// that got none (after a chunk that failed, or past the end of a short reply list).
void send_work_list(WorkList list, const std::string& object_name, bool update, const std::string& operation,
                    const CompositeWriter& write, std::vector<SyncRecordResult>& results) {
    if (list.records.empty()) return;
    CompositeWriteOutcome outcome = write(object_name, std::move(list.records), update);
    const size_t paired = std::min(outcome.results.size(), list.row_numbers.size());
    for (size_t i = 0; i < paired; ++i)
        results.push_back(record_result_from_composite(list.row_numbers[i], operation, outcome.results[i]));
    for (size_t i = paired; i < list.row_numbers.size(); ++i) {
        if (outcome.error)
            results.push_back(failed_record_result(list.row_numbers[i], operation, outcome.error->message,
                                                   outcome.error->code));
        else
            results.push_back(failed_record_result(
                list.row_numbers[i], operation, "Salesforce sent no result for this record", std::nullopt));
    }
}

const char* final_status(std::uint64_t success_count, std::uint64_t total_attempted) {
    if (success_count == total_attempted) return "success";
    return success_count > 0 ? "partial" : "failed";
}

}  // namespace

SyncRecordResult record_result_from_composite(std::uint64_t row_number, const std::string& operation,
                                              const CompositeRecordResult& reply) {
    SyncRecordResult result;
    result.row_number = row_number;
    result.operation = operation;
    result.success = reply.success;
    if (reply.success) {
        result.id = reply.id;
    } else if (!reply.errors.empty()) {
        result.id = reply.id;
        result.error_message = reply.errors.front().message;
        result.error_code = reply.errors.front().status_code;
    } else {
        result.error_message = "Unknown error";
    }
    return result;
}

Result<SyncResult> run_sync_push(const SalesforceEnv& env, const DbHandle& db, DiffResult diff,
                                 std::optional<std::string> source_file_path,
                                 std::optional<std::set<std::uint64_t>> selection, const SyncPushDeps& deps) {
    // The object name goes into request paths; a diff comes back from the front end, so check it again.
    if (!is_api_name(diff.object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + diff.object_name);
    if (diff.two_way_reason && !diff.two_way_confirmed)
        return make_app_error(codes::kValidation, kTwoWayUnconfirmed);

    SyncResult result;
    result.sync_id = deps.new_id();
    result.object_name = diff.object_name;
    result.connection_id = diff.connection_id;
    result.started_at = deps.now();

    // The rows being pushed, in diff order; only they are written and only they carry activities.
    std::vector<const DiffRow*> pushed;
    WorkList creates, updates;
    // A row the confirmation counted as a write but that holds nothing to send is a failed write, never
    // a silent skip: otherwise "0 of 0 written" would read as success.
    std::vector<SyncRecordResult> results;
    for (const DiffRow& row : diff.rows) {
        if (selection && selection->count(row.row_number) == 0) continue;
        pushed.push_back(&row);
        if (row.status == RowStatus::New) {
            if (!row.new_values.is_object() || row.new_values.empty()) {
                results.push_back(
                    failed_record_result(row.row_number, "insert", kNothingToCreate, std::nullopt));
                continue;
            }
            creates.row_numbers.push_back(row.row_number);
            creates.records.push_back(row.new_values);
        } else if (row.status == RowStatus::Modified && !row.id) {
            results.push_back(failed_record_result(row.row_number, "update", kNoIdToUpdate, std::nullopt));
        } else if (row.status == RowStatus::Modified) {
            RecordJson record = RecordJson::object();
            record["Id"] = *row.id;
            for (const FieldChange& change : row.changes)
                record[change.field] = change.new_value;
            updates.row_numbers.push_back(row.row_number);
            updates.records.push_back(std::move(record));
        }
    }

    // Opened before the first call, so a push whose history cannot be recorded writes nothing.
    QV_TRY_STATUS(insert_sync_start(db, result.sync_id, diff.connection_id, diff.object_name,
                                    source_file_path, result.started_at));

    CompositeWriter write = deps.write;
    if (!write) {
        write = [&env, &db, &diff](const std::string& object_name, std::vector<RecordJson> records,
                                   bool update) {
            return composite_write(env, db, diff.connection_id, object_name, std::move(records), update);
        };
    }

    send_work_list(std::move(creates), diff.object_name, false, "insert", write, results);
    send_work_list(std::move(updates), diff.object_name, true, "update", write, results);

    RecordIdByRow record_id_by_row;
    for (const DiffRow& row : diff.rows)
        if (row.id) record_id_by_row[row.row_number] = *row.id;
    for (const SyncRecordResult& r : results)
        if (r.operation == "insert" && r.success && r.id) record_id_by_row[r.row_number] = *r.id;

    ActivityCounters counters =
        send_activity_records(pushed, record_id_by_row, diff.object_name, write, deps.now, results);
    result.feed_posts_created = counters.feed_posts_created;
    result.notes_created = counters.notes_created;
    result.tasks_created = counters.tasks_created;
    result.calls_created = counters.calls_created;
    result.events_created = counters.events_created;

    std::stable_sort(
        results.begin(), results.end(),
        [](const SyncRecordResult& a, const SyncRecordResult& b) { return a.row_number < b.row_number; });
    result.completed_at = deps.now();

    result.total_attempted = results.size();
    for (const SyncRecordResult& r : results) {
        if (!r.success) continue;
        ++result.success_count;
        if (r.operation == "insert") ++result.inserted_count;
        if (r.operation == "update") ++result.updated_count;
    }
    result.failure_count = result.total_attempted - result.success_count;
    result.results = std::move(results);

    SyncCompletion completion;
    completion.sync_id = result.sync_id;
    completion.status = final_status(result.success_count, result.total_attempted);
    completion.records_inserted = static_cast<std::int64_t>(result.inserted_count);
    completion.records_modified = static_cast<std::int64_t>(result.updated_count);
    completion.completed_at = result.completed_at;
    // The writes are made by now: a failure here must not hide what Salesforce received.
    Status saved = finish_sync_history(db, completion, result.results, deps.new_id);
    if (!saved.ok()) result.history_error = kHistoryNotSavedPrefix + saved.error().message;
    return result;
}

}  // namespace quorvel
