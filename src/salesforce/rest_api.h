// The Salesforce REST operations: SOQL across result pages, object describes, the object list, composite
// writes in chunks of 200 and the daily API limits. The connection "demo" is answered locally by the demo
// org before any row or token lookup.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr size_t kCompositeChunkSize = 200;

// Letters, digits and underscores only, not empty: what may go into a URL path as an object name.
bool is_api_name(std::string_view name);

// Every record of the query, following the result pages.
Result<SoqlResult> run_soql(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                            const std::string& soql);
Result<SoqlResult> run_soql(const DbHandle& db, const std::string& connection_id, const std::string& soql);

Result<DescribeResponse> describe_sobject(const SalesforceEnv& env, const DbHandle& db,
                                          const std::string& connection_id, const std::string& object_name);
Result<DescribeResponse> describe_sobject(const DbHandle& db, const std::string& connection_id,
                                          const std::string& object_name);

// The org's queryable objects, in Salesforce's order.
Result<std::vector<SObjectListItem>> list_sobjects(const SalesforceEnv& env, const DbHandle& db,
                                                   const std::string& connection_id);
Result<std::vector<SObjectListItem>> list_sobjects(const DbHandle& db, const std::string& connection_id);

// What a composite write gives back: one result per record of every chunk that was written, in input
// order, and the failure that stopped it, if any. The records of chunks before a failure have been
// written by Salesforce, so their results come back together with the error.
//
// `unconfirmed` counts the records right after `results` that Salesforce may have written without saying
// so: their chunk's request went out and no usable answer came back (the connection broke or timed out,
// or a success status came with results that cannot be read or paired). A chunk refused with an error
// status, or never sent, was not written: it counts 0.
struct CompositeWriteOutcome {
    std::vector<CompositeRecordResult> results;
    std::optional<AppError> error;
    std::size_t unconfirmed = 0;
    bool ok() const { return !error.has_value(); }

    // How the `sent` records of the write divide, in order: the first `paired` have a result of their own,
    // the next `lost` went out without an answer (Salesforce may have written them), and the rest were
    // refused with their chunk or fall past the end of a short reply list.
    struct Shares {
        std::size_t paired;
        std::size_t lost;
    };
    Shares shares_of(std::size_t sent) const {
        const std::size_t paired = std::min(results.size(), sent);
        return {paired, error ? std::min(unconfirmed, sent - paired) : 0};
    }
};

// The failure of a record past the end of a reply list that was shorter than what was sent.
inline constexpr const char* kNoResultForRecord = "Salesforce sent no result for this record";

// Creates (update false: POST) or updates (PATCH) the records of one object in chunks of 200.
CompositeWriteOutcome composite_write(const SalesforceEnv& env, const DbHandle& db,
                                      const std::string& connection_id, const std::string& object_name,
                                      std::vector<RecordJson> records, bool update);
CompositeWriteOutcome composite_write(const DbHandle& db, const std::string& connection_id,
                                      const std::string& object_name, std::vector<RecordJson> records,
                                      bool update);

// "DailyApiRequests" of the limits reply; nullopt when the org sends none.
Result<std::optional<DailyApiLimits>> fetch_daily_api_limits(const SalesforceEnv& env, const DbHandle& db,
                                                             const std::string& connection_id);

}  // namespace quorvel
