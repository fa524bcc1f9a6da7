// Pulling a SOQL query into a live workbook: the query made sure to carry Id, its records flattened and
// stored as the sheet's base snapshot, the object's description turned into writable, required and
// picklist columns, and the workbook written into the Quillet folder and opened in the office.
//
// Fails with "VALIDATION_ERROR" for a query whose object cannot be told, no records or a record without
// an Id; the query's, the database's and the workbook's errors pass unchanged. A failed description is
// no failure: the workbook is then written uncoloured.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_workbook.h"
#include "query/soql_object.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// "SELECT Name FROM Account" -> "SELECT Id, Name FROM Account"; anything else unchanged.
std::string soql_with_id(const std::string& soql);
// The first word after the top-level FROM, as written; none when there is none.
std::optional<std::string> query_object_name(const std::string& soql);
// The local date as "3 Mar 2026".
std::string pull_date_text(std::int64_t unix_seconds);

// The positions of the columns in which at least one flattened record holds a text.
std::vector<std::size_t> text_columns_of(const std::vector<std::string>& columns,
                                         const std::vector<RecordJson>& flat_records);

// Everything the workbook request needs besides the records, from the object's description.
void apply_description(LiveWorkbookRequest& request, const std::vector<std::string>& columns,
                       const DescribeResponse& description);

struct LivePullResult {
    std::string workbook;
    std::string sheet;
    std::string object_name;
    std::uint64_t record_count = 0;
    std::uint64_t column_count = 0;
    std::uint64_t salesforce_ms = 0;
    std::uint64_t excel_ms = 0;
};
nlohmann::ordered_json live_pull_result_to_json(const LivePullResult& result);

struct LivePullEnv {
    SalesforceEnv salesforce;
    BridgeCall bridge;
    QuilletFolder folder;
    LiveWorkbookWait wait;
};

// Asynchronous-command body: the workbook is written and awaited on the blocking pool.
Result<LivePullResult> excel_live_pull(const LivePullEnv& env, const DbHandle& db,
                                       const std::string& connection_id, const std::string& soql,
                                       const std::optional<std::string>& label);

Result<std::string> load_connection_name(const DbHandle& db, const std::string& connection_id);

}  // namespace quorvel
