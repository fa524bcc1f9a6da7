// Pieces of the audits' SOQL texts: id lists as quoted string literals in groups of at most 200, and the
// one object whose checks carry amounts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr size_t kSoqlIdGroup = 200;

// The ids in order, cut into groups of at most `group`; each group is one list "'a', 'b'" whose ids are
// written as SOQL string literals. No ids give no groups.
std::vector<std::string> quoted_id_groups(const std::vector<std::string>& ids, size_t group = kSoqlIdGroup);

// Whether `name` is "Opportunity", ignoring ASCII letter case.
bool is_opportunity_object(std::string_view name);

}  // namespace quorvel
