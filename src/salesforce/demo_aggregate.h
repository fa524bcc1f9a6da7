// Aggregate queries of the demo org: COUNT, COUNT_DISTINCT, SUM, AVG, MIN and MAX with their aliases,
// GROUP BY, HAVING and ORDER BY over the groups. Each group is answered as Salesforce sends it: a record
// with "attributes" {"type": "AggregateResult"}, the grouped fields under their names and each
// aggregate under its alias (expr0, expr1... when it has none).
#pragma once

#include "core/app_error.h"
#include "salesforce/demo.h"
#include "salesforce/records.h"

#include <vector>

namespace quorvel::demo {

// True when the query groups, or selects an aggregate of a field (COUNT() alone is a count query, answered
// by its total size alone).
bool is_aggregate_query(const DemoQuery& query);

// The groups of the records that passed WHERE, after HAVING, ORDER BY and LIMIT; the total size is the
// number of groups before LIMIT. "API_ERROR" for an unknown function, a selected field that is neither
// grouped nor aggregated, or a HAVING date literal the demo does not know.
Result<SoqlResult> aggregate_demo_records(const DemoQuery& query, const std::vector<RecordJson>& records,
                                          std::int64_t today);

}  // namespace quorvel::demo
