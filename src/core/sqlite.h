// Thin owning wrappers over SQLite: connection, prepared statement and bound values.
#pragma once

#include "core/app_error.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

struct SqlNull {
    bool operator==(const SqlNull&) const = default;
};
using SqlBlob = std::vector<unsigned char>;
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

inline SqlValue sql_text_or_null(const std::optional<std::string>& text) {
    return text ? SqlValue(*text) : SqlValue(SqlNull{});
}

// The database error of a connection, as DB_ERROR with SQLite's own text.
AppError sqlite_error(sqlite3* db, std::string_view context = {});
AppError sqlite_error_code(int rc, std::string_view context = {});

class SqliteConnection {
  public:
    SqliteConnection() = default;
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    SqliteConnection(SqliteConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Opens a file with the given sqlite3_open_v2 flags.
    static Result<SqliteConnection> open(const std::string& path, int flags);

    // Runs a batch of statements (no parameters, rows ignored).
    Status exec_batch(const std::string& sql);

  private:
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
    Status bind(int position, const SqlValue& value);
    Status bind_all(const std::vector<SqlValue>& values);

    // true: a row is ready; false: the statement is done.
    Result<bool> step();
    Status reset();

    int column_count() const { return sqlite3_column_count(stmt_); }
    bool column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::int64_t column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
    double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string column_text(int i) const;
    std::optional<std::string> column_optional_text(int i) const;
    std::optional<std::int64_t> column_optional_int64(int i) const;
    SqlValue column_value(int i) const;

    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// Runs one statement with positional parameters ?1, ?2, ... and returns the number of rows changed.
// A statement that produces rows, or a parameter count that does not match, is an error.
Result<std::int64_t> db_execute(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params = {});

// Runs a query and calls `on_row` for every row; `on_row` returns false to stop early.
template <typename OnRow>
Status db_query(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params, OnRow&& on_row) {
    QV_TRY_ASSIGN(Statement stmt, Statement::prepare(db, sql));
    QV_TRY_STATUS(stmt.bind_all(params));
    for (;;) {
        QV_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return ok_status();
        if constexpr (std::is_same_v<decltype(on_row(stmt)), void>) {
            on_row(stmt);
        } else {
            if (!on_row(stmt)) return ok_status();
        }
    }
}

}  // namespace quorvel
