// An enrichment run: the quick preparation that answers the number of records (describe, candidate
// query, the chat model, the earlier pending rows cleared) and the background run that crawls,
// classifies each readable page and stores one result row per record, reporting through
// "enrichment:crawl", "enrichment:progress", "enrichment:done" and "enrichment:error".
#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "enrichment/candidates.h"
#include "enrichment/crawl.h"
#include "knowledge/model_calls.h"
#include "salesforce/client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

// The application's enrichment state (argument key "enrich"): the cancel flag every run reads, and the
// claim that lets one run go at a time.
struct EnrichCancelFlag {
    std::atomic<bool> raised{false};
    std::atomic<bool> run_active{false};
};

// The chat model a run classifies with. Each page's generation gets a cancel of its own, raised when
// its time is up, so giving up on one page ends that generation and no other.
struct EnrichmentModel {
    CancellableGenerator generate;
};

struct EnrichmentEnv {
    SalesforceEnv salesforce;
    AppHandle app;
    // The loaded or restored chat model; VALIDATION_ERROR when there is none.
    std::function<Result<EnrichmentModel>()> model;
    PageReader read_page;
    std::chrono::milliseconds site_limit{15000};
    std::chrono::milliseconds classify_limit{60000};
    std::function<std::string()> new_id = new_uuid_v4;
    std::function<std::int64_t()> now = now_unix_seconds;
};

inline constexpr const char* kEnrichmentBusyMessage =
    "an enrichment is already running - wait for it to finish";
inline constexpr const char* kNoChatModelMessage =
    "no local AI model is loaded - choose one in Settings, on the Vantora tab";

// Starts a run and answers the number of records the candidate query returned. Fails, with nothing
// deleted and no run started, with VALIDATION_ERROR for a name that is not an API name, while another
// run is active, for a target without active picklist values ("{} has no active picklist options to
// classify into.") and without a chat model; with the describe's, the query's and the model's errors
// unchanged; with DB_ERROR when the earlier pending rows cannot be deleted. A query without records
// answers 0 and starts nothing: no event, and the earlier pending rows stay.
Result<std::uint64_t> run_enrichment(const EnrichmentEnv& env, const DbHandle& db,
                                     std::shared_ptr<EnrichCancelFlag> flag, const EnrichmentScope& scope);

// Raises the flag; the run ends through its "enrichment:done".
void cancel_enrichment(EnrichCancelFlag& flag);

}  // namespace quorvel
