// The candidate condition of an enrichment, its count and the mapping of query records to candidates.
#include "enrichment/candidates.h"

#include "salesforce/rest_api.h"

namespace quorvel {

namespace {

// Builds the SOQL of an enrichment and turns the returned JSON records into candidates. The count
// and the candidate query share one condition, including the optional clause for blank targets, so
// they describe the same records up to the run cap. The builders paste names into the text
// unescaped, so check_enrichment_scope has to pass first: count_enrichment_candidates calls it
// itself, while a caller of the builders must do so. Reading is tolerant: a missing or non-text
// member becomes a default, not an error.
std::string blank_target_clause(const EnrichmentScope& scope) {
    return scope.mode == "blanks" ? " AND " + scope.target_field + " = null" : std::string();
}

std::optional<std::string> text_member(const RecordJson& record, const std::string& name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Status check_enrichment_scope(const EnrichmentScope& scope) {
    // Exactly the names that end up in SOQL text are tested. The mode is only compared with
    // "blanks", and the connection id never enters the query.
    for (const std::string* name : {&scope.object_name, &scope.url_field, &scope.target_field}) {
        if (!is_api_name(*name))
            return make_app_error_owned(codes::kValidation,
                                        "\"" + *name + "\" is not a valid Salesforce API name");
    }
    return ok_status();
}

std::string enrichment_count_soql(const EnrichmentScope& scope) {
    return "SELECT COUNT() FROM " + scope.object_name + " WHERE " + scope.url_field + " != null" +
           blank_target_clause(scope);
}

std::string enrichment_candidate_soql(const EnrichmentScope& scope) {
    return "SELECT Id, Name, " + scope.url_field + ", " + scope.target_field + " FROM " + scope.object_name +
           " WHERE " + scope.url_field + " != null" + blank_target_clause(scope) + " LIMIT " +
           std::to_string(kEnrichmentRunCap);
}

std::optional<EnrichmentCandidate> next_enrichment_candidate(const std::vector<RecordJson>& records,
                                                             size_t& position, const std::string& url_field,
                                                             const std::string& target_field) {
    while (position < records.size()) {
        // The position moves before the entry is examined, so a skipped entry is passed for good
        // and the loop cannot stall on it.
        const RecordJson& record = records[position++];
        if (!record.is_object()) continue;
        EnrichmentCandidate candidate;
        candidate.id = text_member(record, "Id").value_or("");
        candidate.name = text_member(record, "Name").value_or("(unnamed)");
        candidate.url = text_member(record, url_field).value_or("");
        // Left without a default, unlike the members above, so a null field stays distinct from a
        // text value.
        candidate.current_value = text_member(record, target_field);
        return candidate;
    }
    return std::nullopt;
}

std::vector<EnrichmentCandidate> enrichment_candidates(const std::vector<RecordJson>& records,
                                                       const std::string& url_field,
                                                       const std::string& target_field) {
    std::vector<EnrichmentCandidate> out;
    size_t position = 0;
    while (auto candidate = next_enrichment_candidate(records, position, url_field, target_field))
        out.push_back(std::move(*candidate));
    return out;
}

Result<std::uint64_t> count_enrichment_candidates(const SalesforceEnv& env, const DbHandle& db,
                                                  const EnrichmentScope& scope) {
    QV_TRY_STATUS(check_enrichment_scope(scope));
    // A COUNT() query answers with its total and no records, hence total_size.
    QV_TRY_ASSIGN(SoqlResult reply, run_soql(env, db, scope.connection_id, enrichment_count_soql(scope)));
    return reply.total_size;
}

}  // namespace quorvel
