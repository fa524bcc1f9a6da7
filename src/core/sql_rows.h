// Strict readers of one column of a result row: the value must have the declared storage type (a NULL
// only where the column is read as optional), else the row is a read failure ("DB_ERROR").
#pragma once

#include "core/app_error.h"
#include "core/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::sql_rows {

Result<std::string> text(const Statement& row, int column);
Result<std::optional<std::string>> optional_text(const Statement& row, int column);
Result<std::int64_t> int64(const Statement& row, int column);
Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int column);

// Every row of a query, each turned into a T by `read_row` (Statement& → Result<T>); the first row that
// does not read ends the collection with its failure.
template <typename T, typename ReadRow>
Result<std::vector<T>> collect(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params,
                               ReadRow&& read_row) {
    std::vector<T> out;
    std::optional<AppError> row_failure;
    QV_TRY_STATUS(db_query(db, sql, params, [&](Statement& row) {
        Result<T> item = read_row(row);
        if (!item.ok()) {
            row_failure = std::move(item).error();
            return false;
        }
        out.push_back(std::move(item).value());
        return true;
    }));
    if (row_failure) return std::move(*row_failure);
    return out;
}

}  // namespace quorvel::sql_rows
