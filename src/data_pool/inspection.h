// Looking into a pool without the model: its tables with counts, columns, types and samples, and one
// page of one table as text. Read-only and blocking; failures are those of the engine
// (data_pool/query.h), VALIDATION_ERROR "no table named '{}' in this pool", and DB_ERROR "failed to
// count rows: {}", "failed to read table: {}", "failed to read row: {}", "failed to read cell: {}".
#pragma once

#include "core/app_error.h"
#include "data_pool/duckdb.h"
#include "data_pool/schema.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kPreviewRowCap = 500;

struct TableText {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

struct TablePreview {
    std::string table;  // as the pool stores it
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::uint64_t total_rows = 0;
};

// {"tables": [{"name", "row_count", "columns": [{"name", "sql_type", "samples"}], "qualifier"?}]}; the
// qualifier only for tables that carry one.
nlohmann::ordered_json pool_schema_to_json(const std::vector<SchemaTable>& tables);
nlohmann::ordered_json table_preview_to_json(const TablePreview& preview);

// Runs one statement and answers its columns and at most `row_cap` rows, every cell through
// value_to_text.
Result<TableText> read_table_as_text(duck::Connection& conn, const std::string& sql, std::uint64_t row_cap);

// `limit` clamped to 1..500.
std::uint64_t clamp_preview_limit(std::uint64_t limit);

// The table named `table` ignoring ASCII case, its page of `limit` rows from `offset` in stored order,
// and its whole row count.
Result<TablePreview> preview_table_page(const std::filesystem::path& path, const std::string& table,
                                        std::uint64_t limit, std::uint64_t offset);

}  // namespace quorvel
