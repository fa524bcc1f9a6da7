// The enrichment run: preparation on the command's task, then one background task that receives crawl
// outcomes, classifies pages on the blocking pool and stores a row per record.
#include "enrichment/enrichment_run.h"

#include "core/runtime.h"
#include "core/white_space.h"
#include "enrichment/classify_page.h"
#include "enrichment/proposals.h"
#include "salesforce/records_json.h"
#include "salesforce/rest_api.h"

#include <future>

namespace quorvel {

namespace {

// Holds the one-run claim; released when the run ends or its preparation fails.
class RunClaim {
  public:
    explicit RunClaim(std::shared_ptr<EnrichCancelFlag> flag) : flag_(std::move(flag)) {}
    ~RunClaim() { release(); }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    // Dropping the pointer makes a second call do nothing. Without that, the destructor running
    // after an explicit release could clear the claim of a run started in between.
    void release() {
        if (flag_) flag_->run_active.store(false);
        flag_.reset();
    }

  private:
    std::shared_ptr<EnrichCancelFlag> flag_;
};

// What the preparation gathered, moved into the background task, so the whole run works with one
// fixed set of records and picklist values.
struct RunInputs {
    EnrichmentScope scope;
    std::vector<std::string> active_values;
    std::vector<RecordJson> records;
    EnrichmentModel model;
};

// Each decided outcome raises one of proposed, skipped and failed; done follows once its row is
// stored. After a cancel, or when a page task threw, done stays below total.
struct Counters {
    std::uint64_t proposed = 0, skipped = 0, failed = 0, done = 0, total = 0;
};

// The proposed value and the snippet are filled only for the outcome "proposed".
struct Decision {
    std::string outcome;
    std::optional<std::string> proposed_value;
    std::optional<std::string> snippet;
};

// The order matters: a confirmed current value is "unchanged" even without evidence, while a new
// value without evidence is only "unknown". The comparison is exact, so a current "retail" against
// the list's "Retail" becomes a proposal.
Decision from_classification(const Classification& c, const EnrichmentCandidate& candidate) {
    if (!c.value) return {"unknown", {}, {}};
    if (candidate.current_value && *candidate.current_value == *c.value) return {"unchanged", {}, {}};
    if (trim_unicode_white_space(c.evidence).empty()) return {"unknown", {}, {}};
    return {"proposed", c.value, c.evidence};
}

// The page classified on the blocking pool, given up as unreadable once the limit passes (its own
// generation is then cancelled, so the next page does not queue behind it).
Decision classify_within_limit(const EnrichmentEnv& env, const RunInputs& run, const FetchedPage& page,
                               const EnrichmentCandidate& candidate) {
    // Shared, because after a timeout this function returns while the pooled task may still be
    // running and will set its result later.
    auto promise = std::make_shared<std::promise<Classification>>();
    std::future<Classification> answer = promise->get_future();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    TextGenerator generate = [cancel, model = run.model.generate](std::string_view prompt, float temperature,
                                                                  std::uint32_t max_tokens) {
        return model(prompt, temperature, max_tokens, *cancel);
    };
    // The page, the values and the current value are captured as copies for the same reason: the
    // task may outlive the outcome they came from.
    Runtime::instance().post_blocking([promise, page, values = run.active_values,
                                       current = candidate.current_value, generate = std::move(generate)] {
        try {
            promise->set_value(classify_page(page.title, page.text, values, current, generate));
        } catch (...) {
            // Handed to the waiting side, where get() rethrows it and the record becomes
            // "unknown".
            promise->set_exception(std::current_exception());
        }
    });
    // The limit runs from the moment of posting, so time spent waiting for a free pool thread
    // counts too.
    if (answer.wait_for(env.classify_limit) == std::future_status::timeout) {
        cancel->store(true);
        return {"unreadable", {}, {}};
    }
    try {
        return from_classification(answer.get(), candidate);
    } catch (...) {
        return {"unknown", {}, {}};
    }
}

Decision decide(const EnrichmentEnv& env, const RunInputs& run, const CrawlOutcome& outcome) {
    if (std::holds_alternative<UnreadablePage>(outcome.page)) return {"unreadable", {}, {}};
    if (std::holds_alternative<ParkedPage>(outcome.page)) return {"parked", {}, {}};
    // The other two alternatives are ruled out above, so std::get cannot throw here.
    return classify_within_limit(env, run, std::get<FetchedPage>(outcome.page), outcome.candidate);
}

// Only "unreadable", which includes a classification that timed out, counts as failed. "parked",
// "unchanged" and "unknown" all count as skipped.
void count(Counters& counters, const std::string& outcome) {
    if (outcome == "proposed")
        ++counters.proposed;
    else if (outcome == "unreadable")
        ++counters.failed;
    else
        ++counters.skipped;
}

Status store(const EnrichmentEnv& env, const DbHandle& db, const RunInputs& run, const CrawlOutcome& outcome,
             Decision decision) {
    EnrichmentRow row;
    row.id = env.new_id();
    row.connection_id = run.scope.connection_id;
    row.object_name = run.scope.object_name;
    row.target_field = run.scope.target_field;
    row.record_id = outcome.candidate.id;
    row.record_name = outcome.candidate.name;
    row.current_value = outcome.candidate.current_value;
    row.proposed_value = std::move(decision.proposed_value);
    row.source_url = outcome.candidate.url;
    row.snippet = std::move(decision.snippet);
    row.outcome = std::move(decision.outcome);
    row.created_at = env.now();
    // Locked only once the row is complete, so the database is not held during the crawl or a
    // classification.
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return store_enrichment_row(guard, row);
}

void run_enrichment_worker(const EnrichmentEnv& env, const DbHandle& db,
                           const std::shared_ptr<EnrichCancelFlag>& flag, const RunInputs& run,
                           RunClaim& claim) {
    CrawlInputs inputs;
    inputs.candidates = enrichment_candidates(run.records, run.scope.url_field, run.scope.target_field);
    Counters counters;
    // Taken from the candidates, not the records, since entries that are not objects have been
    // dropped.
    counters.total = inputs.candidates.size();
    // The bound makes the crawl wait for the slower classification: once 8 outcomes are queued,
    // the fetch threads block instead of piling up page texts in memory.
    auto channel = std::make_shared<OutcomeChannel>(kOutcomeChannelCapacity, kCrawlThreads);
    inputs.cancel = &flag->raised;
    inputs.channel = channel;
    inputs.app = env.app;
    inputs.read_page = env.read_page;
    inputs.site_limit = env.site_limit;
    EnrichmentCrawl crawl(std::move(inputs));
    // Declared after the crawl, so on every way out (an exception included) the channel closes before the
    // crawl's threads are joined: a thread waiting to hand over an outcome is then released.
    struct CloseFirst {
        OutcomeChannel& channel;
        ~CloseFirst() { channel.close(); }
    } close_first{*channel};

    while (std::optional<CrawlOutcome> outcome = channel->receive()) {
        // The flag is looked at between outcomes, so a cancel during a classification still lets
        // that row be stored. The outcome just received is dropped without a row, and
        // "enrichment:done" then reports the counts so far.
        if (flag->raised.load()) break;
        Decision decision = decide(env, run, *outcome);
        count(counters, decision.outcome);
        Status stored = store(env, db, run, *outcome, std::move(decision));
        if (!stored.ok()) {
            // Closing the channel also stops this run's crawl; the shared flag is left alone.
            channel->close();
            // The threads have to be gone before the claim is released, because the next run
            // lowers the shared cancel flag that they read. The event comes last, so a listener
            // can start a new run as soon as it hears of the error.
            crawl.join();
            claim.release();
            (void)emit_str_event(env.app, "enrichment:error", stored.error().message);
            return;
        }
        ++counters.done;
        (void)emit_json_event(
            env.app, "enrichment:progress",
            {{"done", counters.done}, {"total", counters.total}, {"proposed", counters.proposed}});
    }
    // After a cancel, fetch threads may still be waiting to hand over outcomes; closing releases
    // them, so the join can finish. On a normal end it changes nothing that matters.
    channel->close();
    crawl.join();
    claim.release();
    (void)emit_json_event(env.app, "enrichment:done",
                          {{"total", counters.total},
                           {"proposed", counters.proposed},
                           {"skipped", counters.skipped},
                           {"failed", counters.failed}});
}

}  // namespace

Result<std::uint64_t> run_enrichment(const EnrichmentEnv& env, const DbHandle& db,
                                     std::shared_ptr<EnrichCancelFlag> flag, const EnrichmentScope& scope) {
    QV_TRY_STATUS(check_enrichment_scope(scope));
    bool idle = false;
    // Test and set in one atomic step, so of two simultaneous calls only one goes on. The claim
    // object is made only after this succeeds; otherwise a refused call would release the running
    // one's claim.
    if (!flag->run_active.compare_exchange_strong(idle, true))
        return make_app_error(codes::kValidation, kEnrichmentBusyMessage);
    // Shared so that the background task can hold it as well. On an early return below, this is
    // the last owner and the claim is released at once.
    auto claim = std::make_shared<RunClaim>(flag);

    QV_TRY_ASSIGN(DescribeResponse described,
                  describe_sobject(env.salesforce, db, scope.connection_id, scope.object_name));
    RunInputs run;
    run.scope = scope;
    for (const SObjectField& field : described.fields) {
        // The comparison is case-sensitive, and a target that is not among the described fields
        // ends in the same error as one without active values.
        if (field.name != scope.target_field) continue;
        run.active_values = active_picklist_values(field.picklist_values);
        break;
    }
    if (run.active_values.empty())
        return make_app_error_owned(codes::kValidation,
                                    scope.target_field + " has no active picklist options to classify into.");

    QV_TRY_ASSIGN(SoqlResult reply,
                  run_soql(env.salesforce, db, scope.connection_id, enrichment_candidate_soql(scope)));
    run.records = std::move(reply.records);

    if (!env.model) return make_app_error(codes::kValidation, kNoChatModelMessage);
    // Obtained before anything is deleted, so a missing model leaves the earlier pending rows in
    // place.
    QV_TRY_ASSIGN(run.model, env.model());
    // Nothing to enrich: the answer 0 says so, and the last run's pending results stay as they are.
    if (run.records.empty()) return std::uint64_t{0};
    {
        // The block limits the lock to the deletion; the worker needs the same lock for each row
        // it stores.
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(delete_pending_enrichment_rows(guard, scope.connection_id, scope.object_name,
                                                     scope.target_field));
    }
    // Lowers a flag left over from an earlier cancel, which would otherwise end this run at once.
    // It has to happen before the spawn, so that a cancel arriving after the start is not wiped
    // out.
    flag->raised.store(false);

    // Read now because the capture below moves the run's contents away.
    const std::uint64_t records = run.records.size();
    Runtime::instance().spawn([env, db, flag, run = std::move(run), claim]() {
        try {
            run_enrichment_worker(env, db, flag, run, *claim);
        } catch (...) {
            // By now the worker's locals are unwound, so its crawl is closed and joined before the
            // claim is given up.
            claim->release();
            (void)emit_str_event(env.app, "enrichment:error", "enrichment task failed");
        }
    });
    return records;
}

void cancel_enrichment(EnrichCancelFlag& flag) {
    // Returns at once without waiting. Sites already being fetched and a classification in
    // progress are finished or run into their limits first.
    flag.raised.store(true);
}

}  // namespace quorvel
