// The org-health verdict: the four org-wide audit results (inactive owners, stale records, data quality,
// referential gaps) cut to their headline items and handed to the local model as one prompt.
#pragma once

#include "admin/data_quality.h"
#include "admin/inactive_owners.h"
#include "admin/narration.h"
#include "admin/referential_gaps.h"
#include "admin/stale_records.h"

#include <cstdint>
#include <string>

namespace quorvel {

inline constexpr std::uint32_t kOrgHealthMaxTokens = 500;

struct OrgHealthInput {
    InactiveOwnersResult inactive;
    StaleRecordsResult stale;
    DataQualityResult quality;
    ReferentialGapsResult gaps;
};

// The prompt over the four results (numbers as plain digits, lists cut to 3 owner groups, 4 stale
// signals, 3 stale owners, 5 quality issues and 5 gaps).
std::string org_health_prompt(const OrgHealthInput& input);

// The "healthy" sentence without the model when all four lists are empty; else the prompt at 500 tokens.
Narration org_health_narration(const OrgHealthInput& input);

}  // namespace quorvel
