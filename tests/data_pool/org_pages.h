// Query pages and describes shaped as the REST API writes them, and readers of what a pool file holds.
#pragma once

#include "data_pool/duckdb.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A describe reply cut to the members the client reads: one field of each (name, type).
inline nlohmann::json describe_reply(const std::string& object,
                                     const std::vector<std::pair<const char*, const char*>>& fields) {
    nlohmann::json list = nlohmann::json::array();
    for (auto [name, type] : fields)
        list.push_back({{"name", name},
                        {"label", name},
                        {"type", type},
                        {"filterable", true},
                        {"sortable", true},
                        {"nillable", true}});
    return {{"name", object}, {"label", object}, {"queryable", true}, {"fields", list}};
}

// One page of a query reply around records written as JSON texts, with "nextRecordsUrl" unless `next`
// is empty.
inline std::string query_page(const std::vector<std::string>& records, size_t total,
                              const std::string& next) {
    std::string page =
        R"({"totalSize":)" + std::to_string(total) + R"(,"done":)" + (next.empty() ? "true" : "false");
    if (!next.empty()) page += R"(,"nextRecordsUrl":")" + next + "\"";
    page += R"(,"records":[)";
    for (size_t i = 0; i < records.size(); ++i)
        page += (i ? "," : "") + records[i];
    return page + "]}";
}

struct PoolColumn {
    std::string name, type;
    bool operator==(const PoolColumn&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const PoolColumn& column) {
    return out << column.name << " " << column.type;
}

// The columns of one table of the pool file, in the table's order, with their DuckDB types.
inline std::vector<PoolColumn> pool_columns(const std::filesystem::path& file, const std::string& table) {
    std::vector<PoolColumn> out;
    auto db = duck::Database::open(file.string());
    auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
    auto result = conn.ok() ? conn->query(
                                  "SELECT column_name, data_type FROM duckdb_columns() WHERE "
                                  "table_name = '" +
                                  table + "' ORDER BY column_index")
                            : Result<duck::QueryResult>(conn.error());
    EXPECT_TRUE(result.ok()) << result.error().message;
    for (std::uint64_t r = 0; result.ok() && r < result->row_count(); ++r)
        out.push_back({*result->text(0, r), *result->text(1, r)});
    return out;
}

// Every row of `sql` over the pool file, NULL as "<null>".
inline std::vector<std::vector<std::string>> pool_rows(const std::filesystem::path& file,
                                                       const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto db = duck::Database::open(file.string());
    auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
    auto result = conn.ok() ? conn->query(sql) : Result<duck::QueryResult>(conn.error());
    EXPECT_TRUE(result.ok()) << result.error().message;
    for (std::uint64_t r = 0; result.ok() && r < result->row_count(); ++r) {
        std::vector<std::string> row;
        for (std::uint64_t c = 0; c < result->column_count(); ++c)
            row.push_back(result->text(c, r).value_or("<null>"));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorvel::testing
