// Reading Salesforce's replies into the records of records.h, and writing the records that go back to the
// front end. Readers match members by exact key, skip unknown members, and report a missing required
// member or a member of the wrong JSON kind as a mismatch text (the returned error's message).
#pragma once

#include "core/app_error.h"
#include "salesforce/records.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Each returns the record, or an AppError whose message is the decoding error's text (callers put it
// into their own "... parse failed: {}" message).
Result<SoqlResponse> parse_soql_response(const std::string& body);
Result<DescribeResponse> parse_describe_response(const std::string& body);
Result<GlobalDescribeResponse> parse_global_describe_response(const std::string& body);
// A refusal that carries a duplicate rule's "duplicateResult" gets the rule's message and the matching
// record Ids as its message: "{errorMessage} (matching records: 001..., 001...)".
Result<std::vector<CompositeRecordResult>> parse_composite_results(const std::string& body);
// The version members of a JSON array of {label, url, version} entries.
Result<std::vector<std::string>> parse_api_versions(const std::string& body);
// "DailyApiRequests" {"Max", "Remaining"}; nullopt when absent or null.
Result<std::optional<DailyApiLimits>> parse_limits_response(const std::string& body);
Result<TokenBundle> parse_token_bundle(const std::string& text);
Result<TokenResponse> parse_token_response(const std::string& body);

// Compact {"access_token":..,"refresh_token":..|null,"expiry_epoch":..|null}.
std::string token_bundle_to_json_text(const TokenBundle& bundle);

// Written forms: snake_case keys in declaration order, optional texts as null, nothing left out.
nlohmann::ordered_json describe_response_to_json(const DescribeResponse& describe);
nlohmann::ordered_json sobject_field_to_json(const SObjectField& field);
nlohmann::ordered_json sobject_list_item_to_json(const SObjectListItem& item);
nlohmann::ordered_json composite_record_result_to_json(const CompositeRecordResult& result);
nlohmann::ordered_json connection_test_result_to_json(const ConnectionTestResult& result);
// {"succeeded", "failed", "errors"} as JSON text.
std::string write_summary_to_json(const WriteSummary& summary);

// The values of the active entries, in order.
std::vector<std::string> active_picklist_values(const std::vector<PicklistValue>& values);

}  // namespace quorvel
