// The data-quality audit: Contacts and Leads that cannot be reached (no e-mail, a malformed e-mail, or
// for Contacts no e-mail, phone or mobile at all), counted by the org with COUNT queries plus one scan of
// at most 5,000 e-mail addresses per object; and the pieces its narration is made of.
//
// A query the org refuses costs a check (the object's first one puts it in skipped_objects); a lapsed
// session or a request without a reply ends the audit with that error.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kEmailScanLimit = 5000;

struct DataQualityIssue {
    std::string object_name;  // "Contact" or "Lead"
    std::string kind;         // "missing_email", "malformed_email" or "no_contact_method"
    std::string label;
    std::uint64_t record_count = 0;
    std::vector<std::string> samples;  // at most 5, in query order
};

struct DataQualityResult {
    std::uint64_t total_issues = 0;
    std::vector<DataQualityIssue> issues;  // largest record_count first, ties in discovery order
    std::vector<std::string> skipped_objects;
};

// Trimmed of Unicode white space, it has no white space inside, exactly one "@" with something before
// it, a domain of at least 3 bytes holding a "." and not starting with one, and no "." at the end.
bool is_well_formed_email(std::string_view email);

Result<DataQualityResult> analyse_data_quality(const AdminOrg& org);

const json_record::Shape<DataQualityResult>& data_quality_result_shape();
json_record::Json data_quality_result_to_json(const DataQualityResult& result);
// Object or array form; "missing field `x`" and the like name "struct DataQualityResult" or
// "struct DataQualityIssue".
std::optional<std::string> read_data_quality_result(const json_record::Json& value, DataQualityResult& out);

// The narration: its fixed sentence without the model when there is no issue; else a prompt of at most 12
// issue lines in the result's order and the total, with a fixed recommendation for a blank reply.
Narration data_quality_narration(const DataQualityResult& result);
std::string data_quality_prompt(const DataQualityResult& result);

}  // namespace quorvel
