// Pieces of the demo org's evaluator shared by the record filter and the aggregate queries: one
// condition tested on one JSON object, and the order of two values.
#pragma once

#include "core/app_error.h"
#include "salesforce/demo.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace quorvel::demo {

// A condition whose date literal has been read on the query's day.
struct ResolvedCondition {
    DemoCondition condition;
    std::optional<DemoDateRange> range;
};

// "API_ERROR" for a date literal the demo does not know.
Result<std::vector<ResolvedCondition>> resolve_conditions(const std::vector<DemoCondition>& conditions,
                                                          std::int64_t today);

// Looks up the member named exactly like the condition's field.
bool condition_holds(const nlohmann::json& record, const ResolvedCondition& condition);

// -1, 0 or 1: numbers as numbers (a NaN equal to anything), everything else by its text.
int compare_values(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quorvel::demo
