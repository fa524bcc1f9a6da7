// Pieces of the demo org's evaluator shared by the record filter and the aggregate queries: one
// condition tested on one JSON object, and the order of two values.
#pragma once

#include "core/app_error.h"
#include "salesforce/demo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The evaluator on a parsed query; `depth` counts the queries it sits in (0 for the outer one).
Result<SoqlResult> run_demo_query(const DemoQuery& query, std::int64_t today, int depth);

// A select item that is a parent-to-child subquery: "(SELECT LastName FROM Contacts)".
bool is_child_subquery(std::string_view item);

// What one child subquery answers for each record: the relationship's name as the describe spells it, and
// per record (in order) null when it has no such children, else {"done": true, "records": [...],
// "totalSize": n}.
struct ChildColumn {
    std::string relationship;
    std::vector<nlohmann::json> values;
};

// The children of `records` (read before the select list trims them: their Ids are needed) for every
// child subquery of the query's select list. A subquery names one of the object's child relationships
// and is answered as a query of the child object over the records whose reference points at the parent,
// with its own WHERE, ORDER BY and LIMIT. An unknown relationship is Salesforce's INVALID_TYPE; a
// subquery inside one is refused.
Result<std::vector<ChildColumn>> child_columns(const DemoQuery& query, const std::vector<RecordJson>& records,
                                               std::int64_t today, int depth);

}  // namespace quorvel::demo
