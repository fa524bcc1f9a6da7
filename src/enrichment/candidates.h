// Which records an enrichment considers: the records of one object with a website in the URL field (and,
// in mode "blanks", an empty target field), counted for the screen and read as candidates for a run.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kEnrichmentRunCap = 5000;

struct EnrichmentCandidate {
    std::string id;
    std::string name;
    std::string url;
    std::optional<std::string> current_value;
};

// What a count or a run is about. The names are Salesforce API names; check_enrichment_scope tests them
// before they go into any SOQL text.
struct EnrichmentScope {
    std::string connection_id;
    std::string object_name;
    std::string url_field;
    std::string target_field;
    std::string mode;  // exactly "blanks": only records whose target field is empty
};

// VALIDATION_ERROR "{} is not a valid Salesforce API name" naming the first of object, URL field and
// target field that is not letters, digits and underscores.
Status check_enrichment_scope(const EnrichmentScope& scope);

// "SELECT COUNT() FROM {object} WHERE {url} != null[ AND {target} = null]".
std::string enrichment_count_soql(const EnrichmentScope& scope);
// "SELECT Id, Name, {url}, {target} FROM {object} WHERE {url} != null[ AND {target} = null] LIMIT 5000".
std::string enrichment_candidate_soql(const EnrichmentScope& scope);

// The next JSON object of `records` from `position` on (entries that are not objects are skipped) as a
// candidate, with `position` moved past it; nothing at the end.
std::optional<EnrichmentCandidate> next_enrichment_candidate(const std::vector<RecordJson>& records,
                                                             size_t& position, const std::string& url_field,
                                                             const std::string& target_field);
// Every candidate of the reply, in record order.
std::vector<EnrichmentCandidate> enrichment_candidates(const std::vector<RecordJson>& records,
                                                       const std::string& url_field,
                                                       const std::string& target_field);

// The number of records meeting the condition; the query's failures pass through unchanged.
Result<std::uint64_t> count_enrichment_candidates(const SalesforceEnv& env, const DbHandle& db,
                                                  const EnrichmentScope& scope);

}  // namespace quorvel
