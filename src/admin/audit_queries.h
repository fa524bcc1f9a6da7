// The query routines the contact and relationship audits share: one COUNT query, one query for at most
// five record names, and the rule that tells a refused query (skipped, the audit goes on) from a lapsed
// session or a request that got no reply (the audit ends with that error, so it never reads as clean).
#pragma once

#include "admin/admin_org.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Runs one query: its records, nullopt when the org refused it (is_query_refusal), or the error that
// ends the audit.
Result<std::optional<SoqlResult>> query_unless_refused(const AdminOrg& org, const std::string& soql);

// A JSON number holding a non-negative whole number, as the org writes a COUNT; nullopt otherwise.
std::optional<std::uint64_t> read_count(const RecordJson& value);

// "SELECT COUNT(Id) cnt FROM {object} WHERE {condition}": the first record's "cnt", or nullopt when
// the query was refused or answered without a whole-number "cnt". An object name that is not an API
// name gives nullopt without a query. Fails only as query_unless_refused does.
Result<std::optional<std::uint64_t>> count_matching_records(const AdminOrg& org, std::string_view object_name,
                                                            std::string_view condition);

// "SELECT Name FROM {object} WHERE {condition} ORDER BY Name LIMIT 5": the text Names in the order
// returned; empty when the query was refused. Fails only as query_unless_refused does.
Result<std::vector<std::string>> sample_record_names(const AdminOrg& org, std::string_view object_name,
                                                     std::string_view condition);

// Appends `name` to `names` unless that exact text is already there.
void note_once(std::vector<std::string>& names, const std::string& name);

}  // namespace quorvel
