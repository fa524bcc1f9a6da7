// A starting dashboard built from table and column names alone (no model): each table whose lower-case
// name holds "opportunit", else "account", else "contact" gets a section of ready-made metrics over
// the columns it has. A title that more than one section would carry names the pool in brackets, and the
// table too where one pool has two such tables. Only returned, never stored.
#pragma once

#include "dashboard/dashboard_config.h"
#include "dashboard/field_listing.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The table's own spelling of the first candidate it has (ASCII case ignored), or none.
std::optional<std::string> find_first_column(const std::vector<SchemaColumn>& columns,
                                             const std::vector<std::string>& candidates);

// stage not_in "Closed Won,Closed Lost" with a stage column; no filter without one.
std::vector<Filter> open_stage_filters(const std::optional<std::string>& stage_column);

BaseMetric new_base_metric(std::string id, std::string label, std::string pool_id, std::string table,
                           Measure measure, std::optional<std::string> column, std::vector<Filter> filters,
                           MetricFormat format);

// Pools in the order given (newest first), tables in their order.
DashboardConfig suggest_dashboard_from_fields(const std::vector<PoolFields>& pools);

}  // namespace quorvel
