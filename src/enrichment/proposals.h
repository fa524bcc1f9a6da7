// The stored results of enrichment runs (table enrichment_proposals): storing and clearing a run's rows,
// listing pending proposals and whole results, rejecting, and applying proposed values to Salesforce.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/json_record.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One row as the front end receives it.
struct EnrichmentProposal {
    std::string id;
    std::string record_id;
    std::string record_name;
    std::optional<std::string> current_value;
    std::optional<std::string> proposed_value;
    std::string source_url;
    std::optional<std::string> snippet;
    std::string outcome;
    std::int64_t created_at = 0;
};

// The JSON object with the members in the order above.
json_record::Json enrichment_proposal_to_json(const EnrichmentProposal& proposal);

// What a run stores for one record (status 'pending').
struct EnrichmentRow {
    std::string id;
    std::string connection_id, object_name, target_field;
    std::string record_id, record_name;
    std::optional<std::string> current_value, proposed_value;
    std::string source_url;
    std::optional<std::string> snippet;
    std::string outcome;
    std::int64_t created_at = 0;
};

// DB_ERROR with the database's message.
Status store_enrichment_row(sqlite3* db, const EnrichmentRow& row);
// Removes every 'pending' row of the triple, whatever its outcome.
Status delete_pending_enrichment_rows(sqlite3* db, const std::string& connection_id,
                                      const std::string& object_name, const std::string& target_field);

// Outcome 'proposed' and status 'pending', by record name.
Result<std::vector<EnrichmentProposal>> list_enrichment_proposals(sqlite3* db,
                                                                  const std::string& connection_id,
                                                                  const std::string& object_name,
                                                                  const std::string& target_field);
// Every row of the triple, by outcome and record name.
Result<std::vector<EnrichmentProposal>> list_enrichment_results(sqlite3* db, const std::string& connection_id,
                                                                const std::string& object_name,
                                                                const std::string& target_field);

// Sets 'rejected' on the 'pending' rows among the ids; others are left as they are.
Status reject_enrichment_proposals(sqlite3* db, const std::vector<std::string>& proposal_ids);

// What an apply did: the records Salesforce answered for (succeeded, failed, errors), and when the write
// of a later chunk failed as a whole, that failure and how many chosen records were never written.
struct EnrichmentApply : WriteSummary {
    std::uint64_t not_written = 0;
    std::optional<AppError> stopped;
};

// {"succeeded", "failed", "errors", "not_written", "stopped": null or {"code", "message"}}.
nlohmann::ordered_json enrichment_apply_to_json(const EnrichmentApply& applied);

// Writes the pending proposals among the ids that belong to this connection, object and target field
// (others are skipped) in chunks of 200, keeping at most five error texts, and marks the records Salesforce
// took 'applied'. A record without a result counts as failed ("Unknown error"). When the write fails as a
// whole before any record was answered, that failure is returned; when a later chunk fails, the rows of the
// chunks written before are marked and the answer says so: `stopped` holds the failure and `not_written`
// counts the records that were not sent (they stay pending).
Result<EnrichmentApply> apply_enrichment(const SalesforceEnv& env, const DbHandle& db,
                                         const std::string& connection_id, const std::string& object_name,
                                         const std::string& target_field,
                                         const std::vector<std::string>& proposal_ids);

}  // namespace quorvel
