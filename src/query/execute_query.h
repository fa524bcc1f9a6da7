// Running one SOQL query for the Search CRM screen: every page, flat rows, the columns, and the run stamp
// on the saved query being run.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "query/query_rows.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct QueryResult {
    std::uint64_t total_size = 0;
    std::uint64_t fetched_count = 0;
    std::vector<RecordJson> records;  // flat, members in byte order
    std::vector<std::string> columns;
};

// {"total_size", "fetched_count", "records", "columns"} in that order.
nlohmann::ordered_json query_result_to_json(const QueryResult& result);

// Flattens the records of a finished query and chooses its columns.
QueryResult build_query_result(SoqlResult soql, const std::optional<std::vector<std::string>>& columns);

// Runs the query and, when `query_id` is given, stamps that saved query with the run time (`now`) and the
// number of records fetched. The answer is the reply's JSON text (query_rows.h): each page is flattened
// into compact rows as it arrives and freed.
Result<std::string> execute_query_reply(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, const std::string& soql,
                                        const std::optional<std::string>& query_id,
                                        const std::optional<std::vector<std::string>>& columns,
                                        std::int64_t now);

// The same text, as a writer that gives it piece by piece.
Result<std::unique_ptr<QueryReplyWriter>> execute_query_writer(
    const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id, const std::string& soql,
    const std::optional<std::string>& query_id, const std::optional<std::vector<std::string>>& columns,
    std::int64_t now);

// The same answer as a result of flat records.
Result<QueryResult> execute_query(const SalesforceEnv& env, const DbHandle& db,
                                  const std::string& connection_id, const std::string& soql,
                                  const std::optional<std::string>& query_id,
                                  const std::optional<std::vector<std::string>>& columns, std::int64_t now);

}  // namespace quorvel
