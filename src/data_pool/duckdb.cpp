// DuckDB C API wrappers.
#include "data_pool/duckdb.h"

#include "core/private_files.h"

#include <algorithm>

namespace quorvel::duck {

namespace {

bool is_file(const std::string& path) {
    return !path.empty() && path != ":memory:";
}

// DuckDB makes a new database file with the umask's mode; a pool holds org records. A file an earlier
// version made 0644 is closed here.
void keep_file_private(const std::string& path) {
    if (is_file(path)) (void)make_file_private(path);
}

std::unique_ptr<PrivateUmaskHold> umask_hold_for(const std::string& path) {
    return is_file(path) ? std::make_unique<PrivateUmaskHold>() : nullptr;
}

}  // namespace

AppError duck_error(std::string_view message) {
    if (message.empty()) return make_app_error(codes::kDb, "unknown DuckDB error");
    return make_app_error(codes::kDb, message);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) duckdb_close(&db_);
        db_ = std::exchange(other.db_, nullptr);
        umask_ = std::move(other.umask_);
    }
    return *this;
}

Database::~Database() {
    if (db_) duckdb_close(&db_);
    umask_.reset();  // after the close, which may still write the file
}

Result<Database> Database::open(const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& options) {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError) {
        duckdb_destroy_config(&config);
        return duck_error("failed to create the database configuration");
    }
    for (const auto& [name, value] : options) {
        if (duckdb_set_config(config, name.c_str(), value.c_str()) == DuckDBError) {
            duckdb_destroy_config(&config);
            return duck_error("invalid configuration option " + name + " = " + value);
        }
    }
    Database out;
    out.umask_ = umask_hold_for(path);
    char* error = nullptr;
    const char* c_path = path.empty() ? nullptr : path.c_str();
    duckdb_state state = duckdb_open_ext(c_path, &out.db_, config, &error);
    duckdb_destroy_config(&config);
    if (state == DuckDBError) {
        std::string message = error ? error : "";
        if (error) duckdb_free(error);
        out.db_ = nullptr;
        return duck_error(message);
    }
    keep_file_private(path);
    return out;
}

Config::~Config() {
    if (config_) duckdb_destroy_config(&config_);
}

Result<Config> Config::create() {
    Config out;
    if (duckdb_create_config(&out.config_) == DuckDBError) {
        duckdb_destroy_config(&out.config_);
        out.config_ = nullptr;
        return duck_error("failed to create the database configuration");
    }
    return out;
}

Status Config::set(const std::string& name, const std::string& value) {
    if (duckdb_set_config(config_, name.c_str(), value.c_str()) == DuckDBError)
        return duck_error("invalid configuration option " + name + " = " + value);
    return ok_status();
}

Result<Database> Database::open_with(const std::string& path, const Config& config, bool read_only) {
    Database out;
    if (!read_only) out.umask_ = umask_hold_for(path);
    char* error = nullptr;
    if (duckdb_open_ext(path.c_str(), &out.db_, config.get(), &error) == DuckDBError) {
        std::string message = error ? error : "";
        if (error) duckdb_free(error);
        out.db_ = nullptr;
        return duck_error(message);
    }
    keep_file_private(path);
    return out;
}

QueryResult::QueryResult(QueryResult&& other) noexcept
    : result_(std::exchange(other.result_, duckdb_result{})), owned_(std::exchange(other.owned_, false)) {}

QueryResult& QueryResult::operator=(QueryResult&& other) noexcept {
    if (this != &other) {
        if (owned_) duckdb_destroy_result(&result_);
        result_ = std::exchange(other.result_, duckdb_result{});
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

QueryResult::~QueryResult() {
    if (owned_) duckdb_destroy_result(&result_);
}

std::uint64_t QueryResult::column_count() {
    return duckdb_column_count(&result_);
}
std::uint64_t QueryResult::row_count() {
    return duckdb_row_count(&result_);
}
std::uint64_t QueryResult::rows_changed() {
    return duckdb_rows_changed(&result_);
}
std::string QueryResult::column_name(std::uint64_t col) {
    const char* name = duckdb_column_name(&result_, col);
    return name ? name : "";
}
duckdb_type QueryResult::column_type(std::uint64_t col) {
    return duckdb_column_type(&result_, col);
}
bool QueryResult::is_null(std::uint64_t col, std::uint64_t row) {
    return duckdb_value_is_null(&result_, col, row);
}
std::optional<std::string> QueryResult::text(std::uint64_t col, std::uint64_t row) {
    if (duckdb_value_is_null(&result_, col, row)) return std::nullopt;
    char* value = duckdb_value_varchar(&result_, col, row);
    if (!value) return std::nullopt;
    std::string out(value);
    duckdb_free(value);
    return out;
}
std::int64_t QueryResult::int64(std::uint64_t col, std::uint64_t row) {
    return duckdb_value_int64(&result_, col, row);
}
double QueryResult::number(std::uint64_t col, std::uint64_t row) {
    return duckdb_value_double(&result_, col, row);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (conn_) duckdb_disconnect(&conn_);
        conn_ = std::exchange(other.conn_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (conn_) duckdb_disconnect(&conn_);
}

Result<Connection> Connection::connect(const Database& db) {
    if (!db.get()) return duck_error("database is not open");
    Connection out;
    if (duckdb_connect(db.get(), &out.conn_) == DuckDBError) {
        out.conn_ = nullptr;
        return duck_error("failed to connect to the database");
    }
    return out;
}

Result<QueryResult> Connection::query(const std::string& sql) {
    QueryResult out;
    duckdb_state state = duckdb_query(conn_, sql.c_str(), &out.result_);
    out.owned_ = true;  // the result must be destroyed even after a failure
    if (state == DuckDBError) {
        const char* error = duckdb_result_error(&out.result_);
        return duck_error(error ? error : "");
    }
    return out;
}

Status Connection::execute(const std::string& sql) {
    QV_TRY_ASSIGN(QueryResult ignored, query(sql));
    (void)ignored;
    return ok_status();
}

Result<PreparedStatement> Connection::prepare(const std::string& sql) {
    PreparedStatement out;
    if (duckdb_prepare(conn_, sql.c_str(), &out.stmt_) == DuckDBError) {
        const char* error = out.stmt_ ? duckdb_prepare_error(out.stmt_) : nullptr;
        return duck_error(error ? error : "");
    }
    return out;
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
    if (this != &other) {
        if (stmt_) duckdb_destroy_prepare(&stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

PreparedStatement::~PreparedStatement() {
    if (stmt_) duckdb_destroy_prepare(&stmt_);
}

std::uint64_t PreparedStatement::parameter_count() const {
    return duckdb_nparams(stmt_);
}

Status PreparedStatement::bind_failure() {
    const char* error = duckdb_prepare_error(stmt_);
    return duck_error(error && *error ? error : "failed to bind a parameter");
}

Status PreparedStatement::bind_text(std::uint64_t position, std::string_view value) {
    if (duckdb_bind_varchar_length(stmt_, position, value.data(), value.size()) == DuckDBError)
        return bind_failure();
    return ok_status();
}
Status PreparedStatement::bind_int64(std::uint64_t position, std::int64_t value) {
    if (duckdb_bind_int64(stmt_, position, value) == DuckDBError) return bind_failure();
    return ok_status();
}
Status PreparedStatement::bind_double(std::uint64_t position, double value) {
    if (duckdb_bind_double(stmt_, position, value) == DuckDBError) return bind_failure();
    return ok_status();
}
Status PreparedStatement::bind_null(std::uint64_t position) {
    if (duckdb_bind_null(stmt_, position) == DuckDBError) return bind_failure();
    return ok_status();
}

Result<QueryResult> PreparedStatement::execute() {
    QueryResult out;
    duckdb_state state = duckdb_execute_prepared(stmt_, &out.result_);
    out.owned_ = true;
    if (state == DuckDBError) {
        const char* error = duckdb_result_error(&out.result_);
        return duck_error(error ? error : "");
    }
    return out;
}

Appender& Appender::operator=(Appender&& other) noexcept {
    if (this != &other) {
        if (app_) duckdb_appender_destroy(&app_);
        app_ = std::exchange(other.app_, nullptr);
    }
    return *this;
}

Appender::~Appender() {
    if (app_) duckdb_appender_destroy(&app_);
}

Result<Appender> Appender::create(const Connection& conn, const std::string& schema,
                                  const std::string& table) {
    Appender out;
    if (duckdb_appender_create(conn.get(), schema.c_str(), table.c_str(), &out.app_) == DuckDBError) {
        AppError error = out.app_ ? out.last_error() : duck_error("");
        return error;
    }
    return out;
}

AppError Appender::last_error() {
    duckdb_error_data data = duckdb_appender_error_data(app_);
    std::string message;
    if (data) {
        const char* text = duckdb_error_data_message(data);
        if (text) message = text;
        duckdb_destroy_error_data(&data);
    }
    return duck_error(message);
}

Status Appender::append_text(std::string_view value) {
    if (!app_) return duck_error("appender is closed");
    if (duckdb_append_varchar_length(app_, value.data(), value.size()) == DuckDBError) return last_error();
    return ok_status();
}
Status Appender::append_text_rows(const std::vector<std::vector<std::string>>& rows, size_t column_count) {
    if (!app_) return duck_error("appender is closed");
    if (column_count == 0 || rows.empty()) return ok_status();
    std::vector<duckdb_logical_type> types(column_count);
    for (auto& type : types)
        type = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), column_count);
    for (auto& type : types)
        duckdb_destroy_logical_type(&type);
    if (!chunk) return duck_error("could not create a data chunk");

    const size_t capacity = duckdb_vector_size();
    std::vector<duckdb_vector> vectors(column_count);
    Status status = ok_status();
    for (size_t start = 0; start < rows.size() && status.ok(); start += capacity) {
        const size_t count = std::min(capacity, rows.size() - start);
        duckdb_data_chunk_reset(chunk);
        for (size_t c = 0; c < column_count; ++c)
            vectors[c] = duckdb_data_chunk_get_vector(chunk, c);
        for (size_t r = 0; r < count; ++r) {
            const auto& row = rows[start + r];
            for (size_t c = 0; c < column_count; ++c) {
                const std::string* cell = c < row.size() ? &row[c] : nullptr;
                duckdb_vector_assign_string_element_len(vectors[c], r, cell ? cell->data() : "",
                                                        cell ? cell->size() : 0);
            }
        }
        duckdb_data_chunk_set_size(chunk, count);
        if (duckdb_append_data_chunk(app_, chunk) == DuckDBError) status = last_error();
    }
    duckdb_destroy_data_chunk(&chunk);
    return status;
}

Status Appender::append_null() {
    if (!app_) return duck_error("appender is closed");
    if (duckdb_append_null(app_) == DuckDBError) return last_error();
    return ok_status();
}
Status Appender::end_row() {
    if (!app_) return duck_error("appender is closed");
    if (duckdb_appender_end_row(app_) == DuckDBError) return last_error();
    return ok_status();
}
Status Appender::append_data_chunk(duckdb_data_chunk chunk) {
    if (!app_) return duck_error("appender is closed");
    if (duckdb_append_data_chunk(app_, chunk) == DuckDBError) return last_error();
    return ok_status();
}

Status Appender::flush() {
    if (!app_) return duck_error("appender is closed");
    if (duckdb_appender_flush(app_) == DuckDBError) return last_error();
    return ok_status();
}
Status Appender::close() {
    if (!app_) return ok_status();
    Status outcome = ok_status();
    if (duckdb_appender_close(app_) == DuckDBError) outcome = last_error();
    duckdb_appender_destroy(&app_);
    app_ = nullptr;
    return outcome;
}

}  // namespace quorvel::duck
