// The built-in demo org (connection id exactly "demo") as the Salesforce operations see it. Each
// operation answers "demo" through these functions, once `sample_data_present` has found its connection
// row, before it looks up a token; none of them touches the network or the credential store.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::demo_hooks {

// The connection id of the demo org, compared case-sensitively.
inline constexpr const char* kDemoConnectionId = "demo";

// The sample data answers only while its connection row is there: once "Remove sample data" has taken
// it, what a screen or a live sheet still holds of it can neither be run again nor written, as with any
// removed connection. VALIDATION_ERROR "The sample data has been removed. Add it back to work with it
// again."; a database failure as it is.
Status sample_data_present(const DbHandle& db);

// run_soql: the matching records and the total size. Date literals and the demo's dated records are
// read on the day of `now` (Unix seconds; an env's clock); the one-argument form takes the system clock.
Result<SoqlResult> run_soql(const std::string& soql);
Result<SoqlResult> run_soql(const std::string& soql, const std::function<std::int64_t()>& now);

// describe_sobject: the object's describe reply.
Result<DescribeResponse> describe_sobject(const std::string& object_name);

// list_sobjects: the demo objects, in stored order.
Result<std::vector<SObjectListItem>> list_sobjects();

// composite_write: one result per record of `object_name`, in input order (records never empty here);
// a record Salesforce would refuse is refused in its words (demo_composite_results).
Result<std::vector<CompositeRecordResult>> composite_write(const std::string& object_name,
                                                           std::vector<RecordJson> records, bool update);

// test_connection: the fixed successful answer (username = the demo user's login name).
Result<ConnectionTestResult> test_connection();

// get_org_stats: the daily API figures (the counts go through run_soql).
Result<DailyApiLimits> daily_api_limits();

}  // namespace quorvel::demo_hooks
