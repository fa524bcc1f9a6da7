// The referential-gaps audit: five fixed COUNT checks for records that lack the relationships they
// should have (accounts without contacts or opportunities, contacts without an account, opportunities
// without contact roles or products), each with up to five example names; and its narration's pieces.
//
// A check the org refuses names its object in skipped_objects; a lapsed session or a request without a
// reply ends the audit with that error.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ReferentialGap {
    std::string object_name;  // "Account", "Contact" or "Opportunity"
    std::string kind;
    std::string label;
    std::uint64_t record_count = 0;
    std::vector<std::string> samples;  // at most 5, in name order
};

struct ReferentialGapsResult {
    std::uint64_t total_gaps = 0;
    std::vector<ReferentialGap> gaps;  // largest record_count first, ties in table order
    std::vector<std::string> skipped_objects;
};

// One check of the constant table: the condition goes into the COUNT and sample queries unchanged.
struct ReferentialGapSpec {
    const char* object_name;
    const char* kind;
    const char* label;
    const char* condition;
};

const std::vector<ReferentialGapSpec>& referential_gap_specs();

Result<ReferentialGapsResult> analyse_referential_gaps(const AdminOrg& org);

const json_record::Shape<ReferentialGapsResult>& referential_gaps_result_shape();
json_record::Json referential_gaps_result_to_json(const ReferentialGapsResult& result);
// Object or array form; refusals name "struct ReferentialGapsResult" or "struct ReferentialGap".
std::optional<std::string> read_referential_gaps_result(const json_record::Json& value,
                                                        ReferentialGapsResult& out);

// The narration: its fixed sentence without the model when there is no gap; else a prompt of at most 12
// gap lines in the result's order and the total, with a fixed recommendation for a blank reply.
Narration referential_gaps_narration(const ReferentialGapsResult& result);
std::string referential_gaps_prompt(const ReferentialGapsResult& result);

}  // namespace quorvel
