// run_sync_push: the work lists, the calls in their fixed order chunk by chunk, the results and the history
// kept as each chunk is answered.
#include "sync/sync_push.h"

#include "salesforce/rest_api.h"
#include "sync/activity_ledger.h"
#include "sync/lock_retry.h"
#include "sync/lost_settling.h"
#include "sync/push_claim.h"
#include "sync/push_ledger.h"
#include "sync/set_aside_marks.h"
#include "sync/sync_history.h"
#include "sync/unconfirmed_writes.h"
#include "sync/values_key.h"
#include "sync/write_recheck.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace quorvel {

namespace {

struct WorkList {
    std::vector<std::uint64_t> row_numbers;
    std::vector<std::optional<std::string>> ids;  // the rows' record ids; none for creates
    std::vector<RecordJson> records;
    std::vector<RecordJson> reviewed;  // of updates: Salesforce's values of the sent fields at the review
};

// The reason of a row whose chunk is with Salesforce; it stays in the history when the run ends there.
constexpr const char* kNoAnswerYet = "no answer from Salesforce had come when the run was last saved";

const char* final_status(std::uint64_t success_count, std::uint64_t total_attempted) {
    if (success_count == total_attempted) return "success";
    return success_count > 0 ? "partial" : "failed";
}

bool is_not_confirmed(const SyncRecordResult& result) {
    return !result.success && result.error_code == kNotConfirmedCode;
}

SyncRecordResult not_confirmed_result(std::uint64_t row_number, const std::string& operation,
                                      const std::optional<std::string>& id, const std::string& reason) {
    SyncRecordResult result =
        failed_record_result(row_number, operation, unsettled_row_text(reason, ""), kNotConfirmedCode);
    result.id = id;
    return result;
}

// The run's results as they come, and where each stands in the history: its row id once it was given one,
// what its request sent (the ledger), and whether the stored row is its final one.
class Ledger {
  public:
    Ledger(const DbHandle& db, std::string sync_id, const std::function<std::string()>& new_id)
        : db_(db), sync_id_(std::move(sync_id)), new_id_(new_id) {}

    void add(SyncRecordResult result, std::optional<SentRecord> sent = std::nullopt, bool hidden = false) {
        hidden_.push_back(hidden);
        results_.push_back(std::move(result));
        row_ids_.emplace_back();
        sent_.push_back(std::move(sent));
        given_up_.emplace_back();
        candidates_.emplace_back();
        final_.push_back(false);
    }
    std::size_t size() const { return results_.size(); }
    // A row kept in the ledger that is no result of the run (an accepted activity).
    bool hidden(std::size_t i) const { return hidden_[i]; }
    SyncRecordResult& at(std::size_t i) { return results_[i]; }
    const std::vector<SyncRecordResult>& results() const { return results_; }
    void forget_sent(std::size_t i) { sent_[i].reset(); }
    void given_up(std::size_t i, std::int64_t at) { given_up_[i] = at; }
    void candidate(std::size_t i, std::optional<std::string> id) { candidates_[i] = std::move(id); }

    std::int64_t successes(const char* operation) const {
        return std::count_if(results_.begin(), results_.end(), [&](const SyncRecordResult& r) {
            return r.success && r.operation == operation;
        });
    }

    // The ids of the records this run was told of or proved it made.
    void add_held_ids(std::set<std::string>& ids) const {
        for (const SyncRecordResult& r : results_)
            if (r.id) ids.insert(id15(*r.id));
    }

    // What the history says of the rows Salesforce may have written; none when there are none.
    std::optional<std::string> summary(const std::optional<std::string>& lost_reason) const {
        const auto n =
            static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(), is_not_confirmed));
        if (n == 0) return std::nullopt;
        return not_confirmed_summary(n, lost_reason.value_or(kNoAnswerYet), n);
    }

    // Stores the results [from, to) with the counts so far and `summary`, as final or as a chunk still with
    // Salesforce. Rows that fail to save are stored again by the run's closing (unsaved()).
    Status save(std::size_t from, std::size_t to, const std::optional<std::string>& summary, bool final) {
        SyncProgress progress;
        progress.sync_id = sync_id_;
        for (std::size_t i = from; i < to; ++i)
            progress.results.push_back(stored(i));
        progress.records_inserted = successes("insert");
        progress.records_modified = successes("update");
        progress.error_summary = summary;
        Status saved = save_sync_progress(db_, progress);
        if (!saved.ok()) return saved;
        for (std::size_t i = from; i < to; ++i)
            final_[i] = final;
        return ok_status();
    }

    // Every result whose final row is not stored yet, for the run's closing.
    std::vector<StoredRecordResult> unsaved() {
        std::vector<StoredRecordResult> rows;
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (!final_[i]) rows.push_back(stored(i));
        return rows;
    }

  private:
    StoredRecordResult stored(std::size_t i) {
        if (row_ids_[i].empty()) row_ids_[i] = new_id_();
        return {row_ids_[i], results_[i], sent_[i], given_up_[i], candidates_[i]};
    }

    const DbHandle& db_;
    std::string sync_id_;
    const std::function<std::string()>& new_id_;
    std::vector<SyncRecordResult> results_;
    std::vector<bool> hidden_;
    std::vector<std::string> row_ids_;
    std::vector<std::optional<SentRecord>> sent_;
    std::vector<std::optional<std::int64_t>> given_up_;
    std::vector<std::optional<std::string>> candidates_;
    std::vector<bool> final_;
};

// What one push needs to send a work list.
struct Sender {
    const DbHandle& db;
    const std::string& object_name;
    const CompositeWriter& write;
    const LostWriteOrg& org;
    const PushClock& clock;
    const SyncPushDeps& deps;
    Ledger& ledger;
    std::optional<std::string>& lost_reason;
};

// The rows [first, first + sent.size()) of the ledger went out at `sent_at` without an answer, given up
// now: they are settled by what the org holds, and what it cannot prove stays not confirmed with the
// record that may be it.
void settle_lost(const Sender& sender, bool update, std::size_t first, LostLook look, const AppError& error) {
    const std::int64_t given_up_at = sender.deps.now();
    for (std::size_t k = 0; k < look.sent.size(); ++k)
        sender.ledger.given_up(first + k, given_up_at);
    look.object_name = sender.object_name;
    look.update = update;
    look.given_up_at = given_up_at;
    look.clock = sender.clock;
    if (sender.org.offset) look.clock.offset = sender.org.offset();
    auto held = held_record_ids(sender.db);
    Result<std::vector<LostRecord>> outcomes =
        held.ok() ? Result<std::vector<LostRecord>>(std::vector<LostRecord>{})
                  : Result<std::vector<LostRecord>>(held.error());
    if (held.ok()) {
        sender.ledger.add_held_ids(*held);
        outcomes = settle_lost_request(sender.org, look, *held);
    }
    if (!outcomes.ok()) {
        // The rows stay not confirmed, and say why the look could not settle them.
        if (sender.org.env.diagnostics)
            sender.org.env.diagnostics("Looking for a push's lost answers failed: " +
                                       outcomes.error().message);
        for (std::size_t k = 0; k < look.sent.size(); ++k) {
            SyncRecordResult& result = sender.ledger.at(first + k);
            result.error_message =
                unsettled_row_text(error.message, "") + "; " + look_failed_text(outcomes.error());
        }
        return;
    }
    for (std::size_t k = 0; k < look.sent.size(); ++k) {
        SyncRecordResult& result = sender.ledger.at(first + k);
        result = settled_result(result, (*outcomes)[k], error.message);
        sender.ledger.candidate(first + k, (*outcomes)[k].id);
    }
}

// The rows [from, to) of the ledger, and the rest of the list after them, were not sent: what the request
// would send could not be stored first.
void refuse_unrecorded(const Sender& sender, const WorkList& list, std::size_t start, std::size_t from,
                       std::size_t to, const std::string& operation, const AppError& error) {
    const std::string text =
        "not sent: what this request would send could not be stored first (" + error.message + ")";
    for (std::size_t k = from; k < to; ++k) {
        SyncRecordResult failed =
            failed_record_result(sender.ledger.at(k).row_number, operation, text, error.code);
        failed.id = list.ids[start + (k - from)];
        sender.ledger.at(k) = std::move(failed);
        sender.ledger.forget_sent(k);
    }
    for (std::size_t i = start + (to - from); i < list.records.size(); ++i) {
        SyncRecordResult failed = failed_record_result(list.row_numbers[i], operation, text, error.code);
        failed.id = list.ids[i];
        sender.ledger.add(std::move(failed));
    }
}

// Sends one work list chunk by chunk. Before a chunk goes out the ledger durably holds what it sends (its
// rows as not confirmed); when that cannot be stored the chunk and the rest of the list are not sent.
// Salesforce's answer replaces the rows once it comes, so a run cut short keeps exactly what was
// confirmed. After a chunk that failed, the rest of the list is not sent.
std::optional<AppError> send_work_list(const Sender& sender, WorkList list, bool update,
                                       const std::string& operation) {
    const std::size_t total = list.records.size();
    for (std::size_t start = 0; start < total; start += kCompositeChunkSize) {
        const std::size_t end = std::min(total, start + kCompositeChunkSize);
        const std::size_t first = sender.ledger.size();
        const std::string request_id = sender.deps.new_id();
        const std::int64_t sent_at = sender.deps.now();
        for (std::size_t i = start; i < end; ++i)
            sender.ledger.add(
                not_confirmed_result(list.row_numbers[i], operation, list.ids[i], kNoAnswerYet),
                SentRecord{request_id, static_cast<std::int64_t>(i - start), list.records[i].dump(), sent_at,
                           update ? list.reviewed[i].dump() : std::string(),
                           update ? std::string() : values_key_bytes(list.records[i])});
        // Should the run end while Salesforce holds the chunk, this is what its history says.
        Status marked = sender.ledger.save(first, sender.ledger.size(),
                                           sender.ledger.summary(std::string(kNoAnswerYet)), false);
        if (!marked.ok()) {
            refuse_unrecorded(sender, list, start, first, sender.ledger.size(), operation, marked.error());
            return marked.error();
        }

        const std::vector<RecordJson> sent(list.records.begin() + static_cast<std::ptrdiff_t>(start),
                                           list.records.begin() + static_cast<std::ptrdiff_t>(end));
        CompositeWriteOutcome outcome = sender.write(sender.object_name, sent, update);
        const std::size_t size = end - start;
        const auto [paired, lost] = outcome.shares_of(size);
        for (std::size_t k = 0; k < paired; ++k)
            sender.ledger.at(first + k) = record_result_from_composite(
                list.row_numbers[start + k], operation, outcome.results[k], list.ids[start + k]);
        if (lost > 0) {
            if (!sender.lost_reason) sender.lost_reason = outcome.error->message;
            for (std::size_t k = paired; k < paired + lost; ++k)
                sender.ledger.at(first + k) = not_confirmed_result(
                    list.row_numbers[start + k], operation, list.ids[start + k], outcome.error->message);
            LostLook look;
            look.sent_at = sent_at;
            for (std::size_t k = paired; k < paired + lost; ++k) {
                look.sent.push_back(sent[k]);
                look.before.push_back(update ? std::optional<RecordJson>(list.reviewed[start + k])
                                             : std::nullopt);
            }
            settle_lost(sender, update, first + paired, std::move(look), *outcome.error);
        }
        // Rows that got no result: refused with the chunk, or past the end of a short reply list.
        for (std::size_t k = paired + lost; k < size; ++k) {
            SyncRecordResult failed =
                unanswered_record_result(list.row_numbers[start + k], operation, outcome.error);
            failed.id = list.ids[start + k];
            sender.ledger.at(first + k) = std::move(failed);
        }
        (void)sender.ledger.save(first, sender.ledger.size(), sender.ledger.summary(sender.lost_reason),
                                 true);

        if (outcome.error) {
            for (std::size_t i = end; i < total; ++i) {
                SyncRecordResult failed = failed_record_result(list.row_numbers[i], operation,
                                                               outcome.error->message, outcome.error->code);
                failed.id = list.ids[i];
                sender.ledger.add(std::move(failed));
            }
            return outcome.error;
        }
    }
    return std::nullopt;
}

// Sends the updates chunk by chunk, each re-checked just before it goes: a row whose record changed in
// Salesforce since the review is held back and told so. When the org cannot be asked, the chunk goes as
// reviewed (the write itself then tells what the org did).
void send_updates(const Sender& sender, const WorkList& list) {
    const std::size_t total = list.records.size();
    std::optional<AppError> stopped;
    for (std::size_t start = 0; start < total; start += kCompositeChunkSize) {
        const std::size_t end = std::min(total, start + kCompositeChunkSize);
        if (stopped) {
            for (std::size_t i = start; i < end; ++i) {
                SyncRecordResult failed =
                    failed_record_result(list.row_numbers[i], "update", stopped->message, stopped->code);
                failed.id = list.ids[i];
                sender.ledger.add(std::move(failed));
            }
            continue;
        }
        std::vector<ReviewedUpdate> reviewed;
        for (std::size_t i = start; i < end; ++i)
            reviewed.push_back({list.ids[i].value_or(""), list.reviewed[i]});
        auto held = changed_since_review(sender.org.soql, sender.org.describe, sender.object_name, reviewed);
        WorkList chunk;
        for (std::size_t i = start; i < end; ++i) {
            const std::optional<std::string>* why = held.ok() ? &(*held)[i - start] : nullptr;
            if (why && *why) {
                SyncRecordResult kept = failed_record_result(list.row_numbers[i], "update", **why,
                                                             std::string(kChangedSinceReviewCode));
                kept.id = list.ids[i];
                sender.ledger.add(std::move(kept));
                continue;
            }
            chunk.row_numbers.push_back(list.row_numbers[i]);
            chunk.ids.push_back(list.ids[i]);
            chunk.records.push_back(list.records[i]);
            chunk.reviewed.push_back(list.reviewed[i]);
        }
        if (!chunk.records.empty()) stopped = send_work_list(sender, std::move(chunk), true, "update");
    }
}

}  // namespace

std::string refused_record_text(const std::vector<CompositeErrorDetail>& errors) {
    std::string text;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const CompositeErrorDetail& error = errors[i];
        if (i > 0) text += "; ";
        // The first error's code travels as the result's code; the others keep theirs in the text.
        if (i > 0 && !error.status_code.empty())
            text += error.status_code + (error.message.empty() ? "" : ": ");
        text += error.message;
        if (!error.fields.empty()) {
            text += error.fields.size() == 1 ? " (field: " : " (fields: ";
            for (std::size_t f = 0; f < error.fields.size(); ++f)
                text += (f > 0 ? ", " : "") + error.fields[f];
            text += ")";
        }
    }
    return text;
}

SyncRecordResult record_result_from_composite(std::uint64_t row_number, const std::string& operation,
                                              const CompositeRecordResult& reply,
                                              const std::optional<std::string>& row_id) {
    SyncRecordResult result;
    result.row_number = row_number;
    result.operation = operation;
    result.success = reply.success;
    // The reply names the record it wrote; a refused update still belongs to the row's record.
    result.id = reply.id ? reply.id : row_id;
    if (reply.success) return result;
    if (!reply.errors.empty()) {
        result.error_message = refused_record_text(reply.errors);
        if (!reply.errors.front().status_code.empty()) result.error_code = reply.errors.front().status_code;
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
    // A sandbox and its production org can hold the same record ids: a file is written to another org
    // than its own only when the user chose it.
    if (compared_with_other_org(diff) && !diff.other_org_confirmed)
        return make_app_error(codes::kValidation, kOtherOrgUnconfirmed);

    SyncResult result;
    result.sync_id = deps.new_id();
    result.object_name = diff.object_name;
    result.connection_id = diff.connection_id;
    result.started_at = deps.now();

    Ledger ledger(db, result.sync_id, deps.new_id);
    // Opened before the first call, so a push whose history cannot be recorded writes nothing; from now on
    // the run's row holds the file, and the ledger is read again for what was pushed since the review.
    QV_TRY_STATUS(insert_sync_start(db, result.sync_id, diff.connection_id, diff.object_name,
                                    source_file_path, result.started_at));
    QV_TRY_ASSIGN(std::vector<LedgerMark> marks_now,
                  claim_file_push(db, result.sync_id, diff, source_file_path));

    // The rows being pushed, in diff order; only they are written and only they carry activities.
    std::vector<const DiffRow*> pushed;
    WorkList creates, updates;
    // A row the confirmation counted as a write but that holds nothing to send is a failed write, never
    // a silent skip: otherwise "0 of 0 written" would read as success.
    // Rows the review marked (an earlier push created or may have created them) go only when selected; a
    // row the ledger marks now that the review did not (a push of a copy since) is never sent unseen.
    std::set<std::uint64_t> marked;
    for (const LedgerMark& mark : diff.ledger_marks)
        if (mark.kind != kSetAsideMark) marked.insert(mark.row_number);
    std::map<std::uint64_t, const LedgerMark*> unseen;
    for (const LedgerMark& mark : marks_now)
        if (!marked.count(mark.row_number)) unseen.emplace(mark.row_number, &mark);
    for (const DiffRow& row : diff.rows) {
        if (selection ? selection->count(row.row_number) == 0 : marked.count(row.row_number) > 0) continue;
        if (auto it = unseen.find(row.row_number); it != unseen.end() && row.status == RowStatus::New) {
            const LedgerMark& mark = *it->second;
            SyncRecordResult left = failed_record_result(
                row.row_number, "insert", mark.message + ": left out; compare the file again to see it",
                std::string(mark.kind == "created" ? kAlreadyInSalesforceCode : kMayBeInSalesforceCode));
            left.id = mark.record_id;
            ledger.add(std::move(left));
            continue;
        }
        pushed.push_back(&row);
        if (row.status == RowStatus::New) {
            if (!row.new_values.is_object() || row.new_values.empty()) {
                ledger.add(failed_record_result(row.row_number, "insert", kNothingToCreate, std::nullopt));
                continue;
            }
            creates.row_numbers.push_back(row.row_number);
            creates.ids.push_back(std::nullopt);
            creates.records.push_back(row.new_values);
        } else if (row.status == RowStatus::Modified && !row.id) {
            ledger.add(failed_record_result(row.row_number, "update", kNoIdToUpdate, std::nullopt));
        } else if (row.status == RowStatus::Modified) {
            RecordJson record = RecordJson::object();
            RecordJson reviewed = RecordJson::object();
            record["Id"] = *row.id;
            for (const FieldChange& change : row.changes) {
                record[change.field] = change.new_value;
                reviewed[change.field] = change.old_value;
            }
            updates.row_numbers.push_back(row.row_number);
            updates.ids.push_back(row.id);
            updates.records.push_back(std::move(record));
            updates.reviewed.push_back(std::move(reviewed));
        }
    }

    // Every reply of the push shows the org's clock; lost answers are judged on it.
    LostWriteOrg org = lost_write_org(env, db, diff.connection_id);
    if (deps.query) org.soql = deps.query;
    // The org's replies are read against the env's clock, the ledger's times against the push's own; when
    // those are not one clock (a test's), the offset is carried over to the push's, a second wider.
    const std::int64_t shift = result.started_at - (env.now ? env.now() : now_unix_seconds());
    if (shift != 0) {
        org.offset = [measured = org.offset, shift]() -> std::optional<OrgOffset> {
            auto offset = measured();
            if (!offset) return offset;
            return OrgOffset{offset->low - shift - 1, offset->high - shift + 1};
        };
    }
    CompositeWriter write = deps.write;
    if (!write) {
        write = [&org, &db, &diff](const std::string& object_name, std::vector<RecordJson> records,
                                   bool update) {
            return composite_write(org.env, db, diff.connection_id, object_name, std::move(records), update);
        };
    }
    write =
        with_lock_retries(std::move(write), [&env](std::chrono::milliseconds wait) { pause_for(env, wait); });
    // Who pushes, asked before the first write: a lost create is looked for among this user's records, and
    // a later look asks about this user whoever is signed in by then.
    PushClock clock;
    if (!creates.records.empty() || !updates.records.empty()) {
        auto user = org.signed_in_user_id();
        if (user.ok()) {
            clock.pushed_by = *user;
        } else if (env.diagnostics) {
            env.diagnostics("The signed-in user could not be read before a push: " + user.error().message);
        }
        clock.offset = org.offset();
        (void)store_push_clock(db, result.sync_id, clock);
    }

    std::optional<std::string> lost_reason;
    const Sender sender{db, diff.object_name, write, org, clock, deps, ledger, lost_reason};
    send_work_list(sender, std::move(creates), false, "insert");
    send_updates(sender, updates);
    // The offset measured over the whole push is the narrowest; a later look uses it.
    if (clock.pushed_by || clock.offset) {
        clock.offset = org.offset();
        (void)store_push_clock(db, result.sync_id, clock);
    }

    RecordIdByRow record_id_by_row;
    for (const DiffRow& row : diff.rows)
        if (row.id) record_id_by_row[row.row_number] = *row.id;
    for (const SyncRecordResult& r : ledger.results())
        if (r.operation == "insert" && r.success && r.id) record_id_by_row[r.row_number] = *r.id;

    // Activities are made once: those an earlier push made are left out, and those of a row whose create
    // is not confirmed wait in the ledger for its record.
    std::vector<SyncRecordResult> activity_results;
    std::vector<SentActivity> accepted;
    auto made_keys = made_activity_keys(db, diff.connection_id);
    ActivityCounters counters = send_activity_records(
        pushed, record_id_by_row, diff.object_name, write, deps.now, activity_results,
        made_before_in(made_keys.ok() ? *made_keys : std::set<std::string>{}), &accepted);
    // An activity whose answer was lost keeps its source with its result, so a later push leaves it out.
    std::vector<const SentActivity*> lost_activities;
    for (const SentActivity& activity : accepted)
        if (!activity.confirmed) lost_activities.push_back(&activity);
    for (SyncRecordResult& r : activity_results) {
        std::optional<SentRecord> source;
        if (is_not_confirmed(r)) {
            if (!lost_reason) lost_reason = "the answer to an activity batch was lost";
            auto it =
                std::find_if(lost_activities.begin(), lost_activities.end(), [&](const SentActivity* a) {
                    return a && a->row_number == r.row_number && a->operation == r.operation;
                });
            if (it != lost_activities.end()) {
                source =
                    SentRecord{result.sync_id,    0,  activity_source_json((*it)->parent_id, (*it)->text),
                               result.started_at, {}, {}};
                *it = nullptr;
            }
        }
        ledger.add(std::move(r), std::move(source));
    }
    std::set<std::uint64_t> unconfirmed_creates;
    for (std::size_t i = 0; i < ledger.size(); ++i)
        if (ledger.at(i).operation == "insert" && is_not_confirmed(ledger.at(i)))
            unconfirmed_creates.insert(ledger.at(i).row_number);
    std::vector<const DiffRow*> waiting_rows;
    for (const DiffRow* row : pushed)
        if (unconfirmed_creates.count(row->row_number) && !row->action_values.empty())
            waiting_rows.push_back(row);
    if (!accepted.empty() || !waiting_rows.empty()) {
        // Sent after the creates and updates; the run's start stands for when.
        const std::string request_id = deps.new_id();
        const std::int64_t at = result.started_at;
        for (auto& [row, sent] : accepted_activity_rows(accepted, request_id, at))
            ledger.add(std::move(row), std::move(sent), true);
        for (const DiffRow* row : waiting_rows)
            for (auto& [waiting, sent] : awaiting_activity_rows(*row, request_id, at))
                ledger.add(std::move(waiting), std::move(sent));
    }
    result.feed_posts_created = counters.feed_posts_created;
    result.notes_created = counters.notes_created;
    result.tasks_created = counters.tasks_created;
    result.calls_created = counters.calls_created;
    result.events_created = counters.events_created;

    // Activity results (row number 0) first, then the rows in order; equal numbers keep their arrival.
    std::vector<std::size_t> order(ledger.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ledger.results()[a].row_number < ledger.results()[b].row_number;
    });
    for (std::size_t i : order)
        if (!ledger.hidden(i)) result.results.push_back(ledger.results()[i]);
    result.completed_at = deps.now();

    result.total_attempted = result.results.size();
    for (const SyncRecordResult& r : result.results) {
        if (!r.success) continue;
        ++result.success_count;
        if (r.operation == "insert") ++result.inserted_count;
        if (r.operation == "update") ++result.updated_count;
    }
    result.failure_count = result.total_attempted - result.success_count;

    SyncCompletion completion;
    completion.sync_id = result.sync_id;
    completion.status = final_status(result.success_count, result.total_attempted);
    completion.records_inserted = static_cast<std::int64_t>(result.inserted_count);
    completion.records_modified = static_cast<std::int64_t>(result.updated_count);
    completion.completed_at = result.completed_at;
    // The writes are made by now: a failure here must not hide what Salesforce received.
    Status saved = close_sync_run(db, completion, ledger.unsaved(), ledger.summary(lost_reason));
    if (!saved.ok()) result.history_error = kHistoryNotSavedPrefix + saved.error().message;
    return result;
}

}  // namespace quorvel
