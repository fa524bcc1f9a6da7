// Strict readers of one column of a result row: the value must have the declared storage type (a NULL
// only where the column is read as optional), else the row is a read failure ("DB_ERROR").
//
// Rows described once: a record read from a query is one table of its columns (`Columns`), and the
// query's select list is made from that table, so a column cannot be selected without naming the field
// it fills, and the field's type chooses how its column reads. The same table writes the record as JSON,
// one member per column under the column's name.
#pragma once

#include "core/app_error.h"
#include "core/json_record.h"
#include "core/sqlite.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// ---- Rows described once ----------------------------------------------------------------------------

// The reader of a column whose field has the type T: texts, 64-bit integers and their optional forms.
template <typename T>
struct ColumnReader;
template <>
struct ColumnReader<std::string> : std::integral_constant<decltype(&text), &text> {};
template <>
struct ColumnReader<std::optional<std::string>>
    : std::integral_constant<decltype(&optional_text), &optional_text> {};
template <>
struct ColumnReader<std::int64_t> : std::integral_constant<decltype(&int64), &int64> {};
template <>
struct ColumnReader<std::optional<std::int64_t>>
    : std::integral_constant<decltype(&optional_int64), &optional_int64> {};

// One column of a row read into the record R.
template <typename R>
struct Column {
    std::string_view name;  // as the select list writes it
    std::function<Status(const Statement&, int, R&)> read;
    std::function<json_record::Json(const R&)> write;
};

template <typename R, typename T>
Column<R> column(std::string_view name, T R::*field) {
    return {name,
            [field](const Statement& row, int index, R& record) -> Status {
                QV_TRY_ASSIGN(record.*field, ColumnReader<T>::value(row, index));
                return ok_status();
            },
            [field](const R& record) { return json_record::Codec<T>::write(record.*field); }};
}

template <typename R>
class Columns {
  public:
    Columns(std::initializer_list<Column<R>> columns) : columns_(columns) {}

    // "a, b, c", in the table's order.
    std::string select_list() const {
        std::string out;
        for (const Column<R>& c : columns_) {
            if (!out.empty()) out += ", ";
            out += c.name;
        }
        return out;
    }

    // One row of a query whose select list is `select_list()`.
    Result<R> read(const Statement& row) const {
        R out{};
        for (size_t i = 0; i < columns_.size(); ++i)
            QV_TRY_STATUS(columns_[i].read(row, static_cast<int>(i), out));
        return out;
    }

    // Every row of "SELECT <select list> <rest>" (rest: FROM, WHERE, ORDER BY...).
    Result<std::vector<R>> select(sqlite3* db, std::string_view rest,
                                  const std::vector<SqlValue>& params) const {
        return collect<R>(db, "SELECT " + select_list() + " " + std::string(rest), params,
                          [this](const Statement& row) { return read(row); });
    }

    // The record as a JSON object: a member per column, named as the column, in the table's order.
    json_record::Json write_json(const R& record) const {
        json_record::Json out = json_record::Json::object();
        for (const Column<R>& c : columns_)
            out[std::string(c.name)] = c.write(record);
        return out;
    }

  private:
    std::vector<Column<R>> columns_;
};

}  // namespace quorvel::sql_rows
