// What a pool holds, read through the read-only engine: its tables with their columns, types, row counts
// and a few sample values, and the schema text the local model is shown. Blocking; every failure is
// DB_ERROR with DuckDB's text behind the step's prefix ("failed to list tables: {}", "failed to read
// tables: {}", "failed to describe {}: {}", "failed to read columns: {}", "failed to count {}: {}",
// "failed to sample {}: {}").
#pragma once

#include "core/app_error.h"
#include "data_pool/duckdb.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct SchemaColumn {
    std::string name;
    std::string sql_type;              // data_type as information_schema reports it
    std::vector<std::string> samples;  // at most 5 distinct non-null values as text
};

struct SchemaTable {
    std::string name;
    std::vector<SchemaColumn> columns;
    std::optional<std::string> qualifier;  // pool0, pool1... when several pools are attached
    std::int64_t row_count = 0;
};

inline constexpr std::uint64_t kSampleValues = 5;

// The quoted name, after "{qualifier}." when there is one: pool0."Accounts".
std::string qualified_table_name(const SchemaTable& table);

// Opens the file read-only, reads every base table of schema main by name, and closes it.
Result<std::vector<SchemaTable>> list_pool_tables(const std::filesystem::path& path);

// The tables of one attached pool (`alias`), or of the connection's own database when there is none.
Result<std::vector<SchemaTable>> read_pool_tables(duck::Connection& conn,
                                                  const std::optional<std::string>& alias);

// At most five distinct non-null values of a column of `table_sql` (a table as written in SQL), of the
// type DuckDB names `sql_type`: dates, date-times and times as value_to_text gives them, others cast to
// VARCHAR.
Result<std::vector<std::string>> sample_column_values(duck::Connection& conn, const std::string& table_sql,
                                                      const std::string& column,
                                                      std::string_view sql_type = {});

// The prompt's schema: "- Table {} ({} rows):" per table, then "    - {column} {type} (e.g. {samples})"
// per column, samples longer than 40 characters cut to 40 and "…".
std::string describe_pool_schema(const std::vector<SchemaTable>& tables);

}  // namespace quorvel
