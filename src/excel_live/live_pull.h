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
    // Told as each page of records arrives: the records so far and the query's total.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress = {};
    // Asked between pages and while the workbook is written: true ends the pull with kPullStoppedMessage.
    std::function<bool()> stopped = {};
};

// The most records a live sheet holds: the sheet's rows less the headings, and less the rows that the
// formats of a coloured workbook reach below the records.
inline constexpr std::uint64_t kLiveMaxRecords = 1'048'575;
inline constexpr std::uint64_t kColouredLiveMaxRecords = kLiveMaxRecords - kSpareRows;
// "The query returns {count} records; a live sheet holds at most {limit}. Narrow the query's filters."
AppError live_record_limit_error(std::uint64_t count, std::uint64_t limit);
// The event told as the pull's pages arrive: {"done", "total"}.
inline constexpr const char* kPullProgressEvent = "excel:pull-progress";
inline constexpr const char* kPullStoppedMessage = "The pull was stopped before the workbook was opened.";

// Asynchronous-command body: the records are read page by page into compact rows (a query larger than
// a sheet holds is refused from its first page), the workbook is written and awaited on the blocking
// pool. A pull that fails or is stopped after its snapshot was stored removes the snapshot again.
Result<LivePullResult> excel_live_pull(const LivePullEnv& env, const DbHandle& db,
                                       const std::string& connection_id, const std::string& soql,
                                       const std::optional<std::string>& label);

Result<std::string> load_connection_name(const DbHandle& db, const std::string& connection_id);

}  // namespace quorvel
