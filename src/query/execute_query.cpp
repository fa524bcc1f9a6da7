// Query execution: the records of all pages become flat rows with a common set of columns.
#include "query/execute_query.h"

#include "query/flatten.h"
#include "query/saved_queries.h"
#include "salesforce/rest_api.h"

namespace quorvel {

nlohmann::ordered_json query_result_to_json(const QueryResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["total_size"] = result.total_size;
    out["fetched_count"] = result.fetched_count;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto& record : result.records)
        records.push_back(nlohmann::ordered_json(record));
    out["records"] = std::move(records);
    out["columns"] = result.columns;
    return out;
}

QueryResult build_query_result(SoqlResult soql, const std::optional<std::vector<std::string>>& columns) {
    QueryResult result;
    result.total_size = soql.total_size;
    result.records.reserve(soql.records.size());
    for (const auto& record : soql.records)
        result.records.push_back(flatten_query_record(record));
    result.fetched_count = result.records.size();
    result.columns = choose_columns(result.records, columns.value_or(std::vector<std::string>{}));
    fill_missing_columns(result.records, result.columns);
    return result;
}

Result<QueryResult> execute_query(const SalesforceEnv& env, const DbHandle& db,
                                  const std::string& connection_id, const std::string& soql,
                                  const std::optional<std::string>& query_id,
                                  const std::optional<std::vector<std::string>>& columns, std::int64_t now) {
    QV_TRY_ASSIGN(SoqlResult fetched, run_soql(env, db, connection_id, soql));
    QueryResult result = build_query_result(std::move(fetched), columns);
    if (query_id) QV_TRY_STATUS(stamp_saved_query_run(db, *query_id, result.fetched_count, now));
    return result;
}

}  // namespace quorvel
