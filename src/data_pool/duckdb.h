// Owning wrappers over DuckDB's C API: database, connection, appender, prepared statement and result.
// Every failure comes back as DB_ERROR carrying DuckDB's own message; callers put their step's prefix
// in front of it.
#pragma once

#include "core/app_error.h"
#include "core/private_files.h"

#include <duckdb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::duck {

// DB_ERROR with `message`; an empty message from DuckDB becomes a generic text so the error is never blank.
AppError duck_error(std::string_view message);

// An open configuration, filled option by option so a caller can tell a refused option from a failed
// open.
class Config {
  public:
    Config() = default;
    Config(Config&& other) noexcept : config_(std::exchange(other.config_, nullptr)) {}
    Config& operator=(Config&&) = delete;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config();

    static Result<Config> create();
    Status set(const std::string& name, const std::string& value);
    duckdb_config get() const { return config_; }

  private:
    duckdb_config config_ = nullptr;
};

class Database {
  public:
    Database() = default;
    Database(Database&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), umask_(std::move(other.umask_)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens (creating when missing) the file at `path`; an empty path or ":memory:" is an in-memory
    // database. `options` are applied to the open configuration by name, in order.
    static Result<Database> open(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& options = {});

    // Opens `path` (":memory:" for an in-memory database) with a configuration built beforehand;
    // `read_only` when the configuration opens it so, and DuckDB then makes no file beside it.
    static Result<Database> open_with(const std::string& path, const Config& config, bool read_only = false);

    duckdb_database get() const { return db_; }

  private:
    duckdb_database db_ = nullptr;
    // Held while a database file is open: DuckDB makes the file, its .wal and its spill files itself.
    std::unique_ptr<PrivateUmaskHold> umask_;
};

class QueryResult {
  public:
    QueryResult() = default;
    QueryResult(QueryResult&& other) noexcept;
    QueryResult& operator=(QueryResult&& other) noexcept;
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    ~QueryResult();

    std::uint64_t column_count();
    std::uint64_t row_count();
    std::uint64_t rows_changed();
    std::string column_name(std::uint64_t col);
    duckdb_type column_type(std::uint64_t col);
    bool is_null(std::uint64_t col, std::uint64_t row);
    // The value as DuckDB writes it as text; no value for NULL.
    std::optional<std::string> text(std::uint64_t col, std::uint64_t row);
    std::int64_t int64(std::uint64_t col, std::uint64_t row);
    double number(std::uint64_t col, std::uint64_t row);

    duckdb_result* raw() { return &result_; }

  private:
    friend class Connection;
    friend class PreparedStatement;
    duckdb_result result_{};
    bool owned_ = false;
};

class PreparedStatement;
class Appender;

class Connection {
  public:
    Connection() = default;
    Connection(Connection&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    static Result<Connection> connect(const Database& db);

    // Runs one or more statements separated by ";" and keeps the last statement's result.
    Result<QueryResult> query(const std::string& sql);
    // Runs a batch of statements, discarding results.
    Status execute(const std::string& sql);
    Result<PreparedStatement> prepare(const std::string& sql);

    duckdb_connection get() const { return conn_; }

  private:
    duckdb_connection conn_ = nullptr;
};

class PreparedStatement {
  public:
    PreparedStatement() = default;
    PreparedStatement(PreparedStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    PreparedStatement& operator=(PreparedStatement&& other) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;
    ~PreparedStatement();

    std::uint64_t parameter_count() const;
    // Positions count from 1.
    Status bind_text(std::uint64_t position, std::string_view value);
    Status bind_int64(std::uint64_t position, std::int64_t value);
    Status bind_double(std::uint64_t position, double value);
    Status bind_null(std::uint64_t position);
    Result<QueryResult> execute();

    duckdb_prepared_statement raw() const { return stmt_; }

  private:
    friend class Connection;
    Status bind_failure();
    duckdb_prepared_statement stmt_ = nullptr;
};

// Appends rows to one table. Values go in column order; end_row closes each row.
class Appender {
  public:
    Appender() = default;
    Appender(Appender&& other) noexcept : app_(std::exchange(other.app_, nullptr)) {}
    Appender& operator=(Appender&& other) noexcept;
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    // Destroying an appender that was not closed flushes what it holds; errors there are lost, so
    // callers that care call flush() and close() themselves.
    ~Appender();

    static Result<Appender> create(const Connection& conn, const std::string& schema,
                                   const std::string& table);

    Status append_text(std::string_view value);
    // Appends rows of text cells a whole vector at a time (much faster than cell by cell). Every row
    // gets `column_count` cells; a short row is padded with empty texts.
    Status append_text_rows(const std::vector<std::vector<std::string>>& rows, size_t column_count);
    Status append_null();
    // Appends a filled chunk (its size set) whose column types are those of the table.
    Status append_data_chunk(duckdb_data_chunk chunk);
    Status end_row();
    Status flush();
    Status close();

  private:
    AppError last_error();
    duckdb_appender app_ = nullptr;
};

}  // namespace quorvel::duck
