// Query execution: the records of all pages become flat rows with a common set of columns.
#include "query/execute_query.h"

#include "query/flatten.h"
#include "query/query_rows.h"
#include "query/saved_queries.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"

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

Result<std::unique_ptr<QueryReplyWriter>> execute_query_writer(
    const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id, const std::string& soql,
    const std::optional<std::string>& query_id, const std::optional<std::vector<std::string>>& columns,
    std::int64_t now) {
    QueryRows rows;
    std::uint64_t total_size = 0;
    QV_TRY_STATUS(
        run_soql_pages(env, db, connection_id, soql, [&](simdjson::dom::array records, std::uint64_t total) {
            total_size = total;
            rows.add_page(records, total);
            return ok_status();
        }));
    if (query_id) QV_TRY_STATUS(stamp_saved_query_run(db, *query_id, rows.size(), now));
    return std::make_unique<QueryReplyWriter>(std::move(rows), total_size, columns);
}

Result<std::string> execute_query_reply(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, const std::string& soql,
                                        const std::optional<std::string>& query_id,
                                        const std::optional<std::vector<std::string>>& columns,
                                        std::int64_t now) {
    QV_TRY_ASSIGN(std::unique_ptr<QueryReplyWriter> writer,
                  execute_query_writer(env, db, connection_id, soql, query_id, columns, now));
    return write_query_reply(*writer);
}

Result<QueryResult> execute_query(const SalesforceEnv& env, const DbHandle& db,
                                  const std::string& connection_id, const std::string& soql,
                                  const std::optional<std::string>& query_id,
                                  const std::optional<std::vector<std::string>>& columns, std::int64_t now) {
    QV_TRY_ASSIGN(std::string text,
                  execute_query_reply(env, db, connection_id, soql, query_id, columns, now));
    nlohmann::json reply = nlohmann::json::parse(text);
    QueryResult result;
    result.total_size = reply["total_size"].get<std::uint64_t>();
    result.fetched_count = reply["fetched_count"].get<std::uint64_t>();
    result.records = std::move(reply["records"].get_ref<nlohmann::json::array_t&>());
    result.columns = reply["columns"].get<std::vector<std::string>>();
    return result;
}

}  // namespace quorvel
