// The five activity builders and their batches.
#include "sync/activity_records.h"

#include "sync/sync_push.h"
#include "sync/unconfirmed_writes.h"

#include <ctime>

namespace quorvel {

namespace {

// The row's text in `column` and its record id, when it has both.
struct ActivitySource {
    const std::string& text;
    const std::string& record_id;
};

std::optional<ActivitySource> source_of(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                        const char* column) {
    auto value = row.action_values.find(column);
    if (value == row.action_values.end()) return std::nullopt;
    auto id = record_id_by_row.find(row.row_number);
    if (id == record_id_by_row.end()) return std::nullopt;
    return ActivitySource{value->second, id->second};
}

struct ActivityKind {
    const char* object_name;
    const char* operation;
    const char* batch_failed;  // followed by the error's message
    std::uint64_t ActivityCounters::*counter;
};

const ActivityKind kFeedPosts{"FeedItem", "feed_post",
                              "Feed post batch failed: ", &ActivityCounters::feed_posts_created};
const ActivityKind kNotes{"Note", "note", "Note batch failed: ", &ActivityCounters::notes_created};
const ActivityKind kTasks{"Task", "task", "Task batch failed: ", &ActivityCounters::tasks_created};
const ActivityKind kCalls{"Task", "call", "Call batch failed: ", &ActivityCounters::calls_created};
const ActivityKind kEvents{"Event", "event", "Event batch failed: ", &ActivityCounters::events_created};

// Sends one kind's records and returns how many Salesforce accepted; those go to `accepted`.
std::uint64_t send_batch(const ActivityKind& kind, std::vector<RecordJson> records,
                         const std::vector<std::uint64_t>& row_numbers,
                         const std::vector<SentActivity>& sources, const CompositeWriter& write,
                         std::vector<SyncRecordResult>& results, std::vector<SentActivity>* accepted) {
    if (records.empty()) return 0;
    CompositeWriteOutcome outcome = write(kind.object_name, std::move(records), false);
    std::uint64_t created = 0;
    const auto [paired, lost] = outcome.shares_of(row_numbers.size());
    for (size_t i = 0; i < paired; ++i) {
        const CompositeRecordResult& reply = outcome.results[i];
        if (reply.success) {
            ++created;
            if (accepted) {
                accepted->push_back(sources[i]);
                accepted->back().id = reply.id;
            }
            continue;
        }
        if (reply.errors.empty())
            results.push_back(
                failed_record_result(row_numbers[i], kind.operation, std::string(), std::nullopt));
        else
            results.push_back(failed_record_result(row_numbers[i], kind.operation,
                                                   refused_record_text(reply.errors),
                                                   reply.errors.front().status_code));
    }
    // Records without a reply: those whose chunk went out without an answer (Salesforce may have made
    // them), those after a chunk that failed, or past the end of a short reply list.
    for (size_t i = paired; i < paired + lost; ++i) {
        if (accepted) {
            accepted->push_back(sources[i]);
            accepted->back().confirmed = false;
        }
        results.push_back(failed_record_result(
            row_numbers[i], kind.operation,
            not_confirmed_text(kind.batch_failed + outcome.error->message, true), kNotConfirmedCode));
    }
    for (size_t i = paired + lost; i < row_numbers.size(); ++i)
        results.push_back(
            unanswered_record_result(row_numbers[i], kind.operation, outcome.error, kind.batch_failed));
    return created;
}

}  // namespace

std::string activity_parent_field(const std::string& object_name) {
    return object_name == "Contact" || object_name == "Lead" ? "WhoId" : "WhatId";
}

std::string format_utc_seconds(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buffer, n);
}

std::optional<RecordJson> build_feed_post(const DiffRow& row, const RecordIdByRow& record_id_by_row) {
    auto source = source_of(row, record_id_by_row, kFeedPostColumn);
    if (!source) return std::nullopt;
    return RecordJson{{"ParentId", source->record_id}, {"Body", source->text}};
}

std::optional<RecordJson> build_note(const DiffRow& row, const RecordIdByRow& record_id_by_row) {
    auto source = source_of(row, record_id_by_row, kNoteColumn);
    if (!source) return std::nullopt;
    return RecordJson{
        {"ParentId", source->record_id}, {"Title", "Note from Quorvel"}, {"Body", source->text}};
}

std::optional<RecordJson> build_task(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                     const std::string& parent_field) {
    auto source = source_of(row, record_id_by_row, kTaskColumn);
    if (!source) return std::nullopt;
    return RecordJson{{parent_field, source->record_id},
                      {"Subject", source->text},
                      {"Status", "Not Started"},
                      {"Priority", "Normal"}};
}

std::optional<RecordJson> build_logged_call(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                            const std::string& parent_field) {
    auto source = source_of(row, record_id_by_row, kLogCallColumn);
    if (!source) return std::nullopt;
    return RecordJson{{parent_field, source->record_id},
                      {"Subject", "Call: " + source->text},
                      {"Status", "Completed"},
                      {"Priority", "Normal"},
                      {"Type", "Call"},
                      {"Description", source->text}};
}

std::optional<RecordJson> build_event(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                      const std::string& parent_field, std::int64_t now) {
    auto source = source_of(row, record_id_by_row, kEventColumn);
    if (!source) return std::nullopt;
    return RecordJson{{parent_field, source->record_id},
                      {"Subject", source->text},
                      {"StartDateTime", format_utc_seconds(now)},
                      {"EndDateTime", format_utc_seconds(now + 3600)}};
}

std::optional<std::string> activity_column(const std::string& operation) {
    if (operation == "feed_post") return kFeedPostColumn;
    if (operation == "note") return kNoteColumn;
    if (operation == "task") return kTaskColumn;
    if (operation == "call") return kLogCallColumn;
    if (operation == "event") return kEventColumn;
    return std::nullopt;
}

ActivityCounters send_activity_records(const std::vector<const DiffRow*>& rows,
                                       const RecordIdByRow& record_id_by_row, const std::string& object_name,
                                       const CompositeWriter& write, const std::function<std::int64_t()>& now,
                                       std::vector<SyncRecordResult>& results,
                                       const ActivityMadeTest& made_before, std::vector<SentActivity>* sent) {
    const std::string parent_field = activity_parent_field(object_name);
    ActivityCounters counters;
    auto run = [&](const ActivityKind& kind,
                   const std::function<std::optional<RecordJson>(const DiffRow&)>& build) {
        std::vector<RecordJson> records;
        std::vector<std::uint64_t> row_numbers;
        std::vector<SentActivity> sources;
        const std::string column = *activity_column(kind.operation);
        for (const DiffRow* row : rows) {
            auto text = row->action_values.find(column);
            auto parent = record_id_by_row.find(row->row_number);
            if (text != row->action_values.end() && parent != record_id_by_row.end() && made_before &&
                made_before(kind.operation, parent->second, text->second))
                continue;
            if (auto record = build(*row)) {
                records.push_back(std::move(*record));
                row_numbers.push_back(row->row_number);
                sources.push_back(
                    {row->row_number, kind.operation, parent->second, text->second, std::nullopt});
            }
        }
        counters.*kind.counter =
            send_batch(kind, std::move(records), row_numbers, sources, write, results, sent);
    };
    run(kFeedPosts, [&](const DiffRow& row) { return build_feed_post(row, record_id_by_row); });
    run(kNotes, [&](const DiffRow& row) { return build_note(row, record_id_by_row); });
    run(kTasks, [&](const DiffRow& row) { return build_task(row, record_id_by_row, parent_field); });
    run(kCalls, [&](const DiffRow& row) { return build_logged_call(row, record_id_by_row, parent_field); });
    run(kEvents, [&](const DiffRow& row) -> std::optional<RecordJson> {
        // The clock is read for each event built, and only then.
        if (row.action_values.count(kEventColumn) == 0 || record_id_by_row.count(row.row_number) == 0)
            return std::nullopt;
        return build_event(row, record_id_by_row, parent_field, now());
    });
    return counters;
}

}  // namespace quorvel
