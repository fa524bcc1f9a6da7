// apply_previewed_write: the preview check, the chunks with their re-checks, the history and the summary.
#include "admin/fix_writes.h"

#include "admin/admin_fields.h"
#include "admin/bulk_fixes.h"
#include "admin/soql_text.h"
#include "sync/sync_history.h"
#include "sync/unconfirmed_writes.h"

#include <map>
#include <unordered_set>

namespace quorvel {

namespace {

// Limits the summary's messages in total: the note about a stop takes one of the five places.
constexpr size_t kSummaryErrors = 5;

CompositeRecordResult failure_of(std::string message) {
    CompositeRecordResult result;
    result.errors.push_back({"", std::move(message), {}});
    return result;
}

// Only the first error of a result reaches the history. A `code` passed in wins over the result's
// own status code; with neither, the row has no code.
SyncRecordResult history_row(const std::string& id, const CompositeRecordResult& result,
                             const std::optional<std::string>& code = std::nullopt) {
    SyncRecordResult row;
    row.operation = "update";
    row.id = id;
    row.success = result.success;
    if (!result.success) {
        row.error_message = result.errors.empty() ? "Unknown error" : result.errors.front().message;
        row.error_code = code;
        if (!code && !result.errors.empty() && !result.errors.front().status_code.empty())
            row.error_code = result.errors.front().status_code;
    }
    return row;
}

// The ids of `ids` that still match `condition`, or the error of the re-check.
Result<std::unordered_set<std::string>> still_matching(const AdminOrg& org, const std::string& object_name,
                                                       const std::string& condition,
                                                       const std::vector<std::string>& ids) {
    std::unordered_set<std::string> matching;
    for (const std::string& group : quoted_id_groups(ids)) {
        QV_TRY_ASSIGN(SoqlResult found, org.run_soql("SELECT Id FROM " + object_name + " WHERE Id IN (" +
                                                     group + ") AND " + condition));
        for (const RecordJson& row : found.records) {
            // A row without a text Id is passed over. Its record then counts as no longer matching
            // and is not written, so the doubtful case falls on the side of leaving data alone.
            if (!row.is_object()) continue;
            auto id = row.find("Id");
            if (id != row.end() && id->is_string()) matching.insert(id->get<std::string>());
        }
    }
    return matching;
}

// Why a run stopped before its last record.
struct Stop {
    std::string reason;
    std::string code;
};

}  // namespace

// Runs in phases: check all ids against the previews, open the history run, then re-check, write
// and record chunk by chunk, and last report what was never reached and close the run. Once the
// run is open, failures no longer return an error; they set `stop` and show up in the summary.
Result<WriteSummary> apply_previewed_write(const AdminOrg& org, const DbHandle& db,
                                           const FixPreviewStore& previews, const FixWrite& write,
                                           const FixWriteDeps& deps) {
    QV_TRY_STATUS(require_api_name(write.object_name, "object"));
    const std::vector<std::string>& ids = write.record_ids;
    if (ids.empty()) return WriteSummary{};

    const auto conditions =
        previews.conditions_for(write.connection_id, write.purpose, write.object_name, ids);
    // One unlisted id refuses the whole write, before the history run is opened or a record is
    // sent.
    size_t unlisted = 0;
    for (const auto& condition : conditions)
        unlisted += !condition.has_value();
    if (unlisted > 0) {
        return make_app_error_owned(
            codes::kValidation, std::to_string(unlisted) + " of " + std::to_string(ids.size()) +
                                    " records were not listed by a preview; preview again before writing");
    }

    // The run is opened before the first write, so no record is changed without a run to hold its
    // rows.
    const std::string sync_id = deps.new_id();
    QV_TRY_STATUS(
        insert_sync_start(db, sync_id, write.connection_id, write.object_name, std::nullopt, deps.now()));

    // One outcome per record reached, in record order; `unsure` marks those Salesforce never confirmed,
    // `maybe` those of them whose request went out without an answer (Salesforce may have written them).
    std::vector<CompositeRecordResult> outcomes;
    std::vector<bool> unsure;
    std::vector<bool> maybe;
    outcomes.reserve(ids.size());
    std::optional<Stop> stop;
    // With chunks of 200, 450 ids go as 0-199, 200-399 and 400-449. A stop set inside a chunk lets
    // that chunk's outcomes be recorded, then ends the loop.
    for (size_t start = 0; start < ids.size() && !stop; start += kSoqlIdGroup) {
        const size_t end = std::min(ids.size(), start + kSoqlIdGroup);

        // Re-check just before the write, per condition: a record that left its preview's set since then
        // (a deal won meanwhile) is not written.
        std::map<std::string, std::vector<std::string>> by_condition;
        // The dereference relies on the check above, which returned if any id had no condition.
        for (size_t i = start; i < end; ++i)
            by_condition[*conditions[i]].push_back(ids[i]);
        std::unordered_set<std::string> matching;
        for (const auto& [condition, group] : by_condition) {
            auto found = still_matching(org, write.object_name, condition, group);
            if (!found.ok()) {
                // The break leaves only the loop over conditions; the test after it leaves the
                // chunk loop. Nothing of this chunk was sent or added to `outcomes`, so all its
                // records are reported as unreached below, even those whose condition had been
                // re-checked.
                stop = Stop{found.error().message, found.error().code};
                break;
            }
            matching.insert(found->begin(), found->end());
        }
        if (stop) break;

        std::vector<CompositeRecordResult> chunk(end - start);
        std::vector<bool> chunk_unsure(end - start, false);
        std::vector<bool> chunk_maybe(end - start, false);
        // Maps a place in the request back to its place in the chunk. If the second of three
        // records has changed, `sent` is {0, 2} and the second result belongs to chunk[2].
        std::vector<size_t> sent;
        std::vector<RecordJson> records;
        for (size_t i = start; i < end; ++i) {
            if (matching.count(ids[i])) {
                sent.push_back(i - start);
                records.push_back(write.record(ids[i]));
            } else {
                chunk[i - start] = failure_of(kChangedSincePreview);
            }
        }
        if (!records.empty()) {
            CompositeWriteOutcome written = org.update_records(write.object_name, std::move(records));
            // Results are matched to records by position alone, so a differing number cannot be
            // assigned and the whole request is treated as unconfirmed.
            if (written.ok() && written.results.size() == sent.size()) {
                for (size_t k = 0; k < sent.size(); ++k)
                    chunk[sent[k]] = std::move(written.results[k]);
            } else {
                // The chunk's request failed as a whole: none of it counts as written, and when it went
                // out without an answer Salesforce may have written it all the same.
                stop = Stop{written.error ? written.error->message
                                          : "Salesforce sent no result for some of the records",
                            written.error ? written.error->code : std::string(codes::kApi)};
                const bool lost = written.error && written.unconfirmed > 0;
                for (size_t k : sent) {
                    chunk[k] = failure_of(not_confirmed_text(stop->reason, lost));
                    chunk_unsure[k] = true;
                    chunk_maybe[k] = lost;
                }
            }
        }
        std::vector<SyncRecordResult> rows;
        rows.reserve(chunk.size());
        for (size_t k = 0; k < chunk.size(); ++k) {
            std::optional<std::string> code;
            // `stop` is set here, because a record is marked unsure only where the request failed.
            // Other rows pass no code and fall back to the status code in their own result.
            if (chunk_unsure[k]) code = chunk_maybe[k] ? std::string(kNotConfirmedCode) : stop->code;
            rows.push_back(history_row(ids[start + k], chunk[k], code));
        }
        // The outcomes are added before the history is saved, so a failing save does not take
        // confirmed writes out of the summary.
        outcomes.insert(outcomes.end(), chunk.begin(), chunk.end());
        unsure.insert(unsure.end(), chunk_unsure.begin(), chunk_unsure.end());
        maybe.insert(maybe.end(), chunk_maybe.begin(), chunk_maybe.end());
        Status stored = append_sync_record_results(db, sync_id, rows, deps.new_id);
        // Further chunks would be written without a record of them, so a failed save ends the run.
        // An earlier stop keeps its reason, as it explains the unconfirmed records.
        if (!stored.ok() && !stop)
            stop = Stop{"the write history could not be saved: " + stored.error().message, codes::kDb};
    }
    if (stop) {
        // Records after the stop were never sent; they are reported with those not confirmed.
        std::vector<SyncRecordResult> rows;
        // `outcomes` holds one entry per record reached, so its size is the index of the first
        // unreached one. After this loop it is as long as `ids`, and `unsure` and `maybe` with it.
        for (size_t i = outcomes.size(); i < ids.size(); ++i) {
            outcomes.push_back(failure_of(not_confirmed_text(stop->reason, false)));
            unsure.push_back(true);
            maybe.push_back(false);
            rows.push_back(history_row(ids[i], outcomes.back(), stop->code));
        }
        if (!rows.empty()) (void)append_sync_record_results(db, sync_id, rows, deps.new_id);  // best effort
    }

    WriteSummary summary;
    size_t unconfirmed = 0;
    size_t may_be_written = 0;
    std::vector<std::string> record_errors;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].success) {
            ++summary.succeeded;
            continue;
        }
        ++summary.failed;
        // Unconfirmed records are counted as failed but add no message of their own, since the
        // note covers them all; otherwise the same reason could fill the list.
        if (unsure[i]) {
            ++unconfirmed;
            may_be_written += maybe[i] ? 1 : 0;
        } else if (record_errors.size() < kSummaryErrors) {
            record_errors.push_back(outcomes[i].errors.empty() ? "Unknown error"
                                                               : outcomes[i].errors.front().message);
        }
    }
    std::optional<std::string> note;
    if (stop) {
        // A stop with nothing unconfirmed arises when the history of the last chunk could not be
        // saved. The reason then stands alone, without a count.
        note =
            unconfirmed > 0 ? not_confirmed_summary(unconfirmed, stop->reason, may_be_written) : stop->reason;
        summary.errors.push_back(*note);
    }
    for (std::string& text : record_errors)
        if (summary.errors.size() < kSummaryErrors) summary.errors.push_back(std::move(text));

    SyncCompletion completion;
    completion.sync_id = sync_id;
    // With 3 written and 1 failed the run is "partial"; with none written it is "failed". An empty
    // run cannot get here, as no ids returned at the top.
    completion.status = summary.failed == 0 ? "success" : summary.succeeded > 0 ? "partial" : "failed";
    completion.records_modified = static_cast<std::int64_t>(summary.succeeded);
    completion.completed_at = deps.now();
    // The writes are made: a history that cannot be closed leaves the run to be marked at the next start,
    // and the summary stands.
    if (note) (void)set_sync_error_summary(db, sync_id, *note);
    (void)finish_sync_history(db, completion, {}, deps.new_id);
    return summary;
}

}  // namespace quorvel
