// SQLite wrappers: every failure becomes a DB_ERROR value with SQLite's message.
#include "core/sqlite.h"

namespace quorvel {

AppError sqlite_error(sqlite3* db, std::string_view context) {
    std::string message(context);
    if (!message.empty()) message += ": ";
    message += db ? sqlite3_errmsg(db) : "out of memory";
    return make_app_error_owned(codes::kDb, std::move(message));
}

AppError sqlite_error_code(int rc, std::string_view context) {
    std::string message(context);
    if (!message.empty()) message += ": ";
    message += sqlite3_errstr(rc);
    return make_app_error_owned(codes::kDb, std::move(message));
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

SqliteConnection::~SqliteConnection() {
    if (db_) sqlite3_close_v2(db_);
}

Result<SqliteConnection> SqliteConnection::open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteConnection conn(raw);
    if (rc != SQLITE_OK) return sqlite_error(raw);
    return conn;
}

Status SqliteConnection::exec_batch(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return make_app_error_owned(codes::kDb, std::move(message));
    }
    return ok_status();
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    Statement stmt;
    stmt.db_ = db;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt.stmt_, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(db);
    if (!stmt.stmt_) return make_app_error(codes::kDb, "empty SQL statement");
    return stmt;
}

Status Statement::bind(int position, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<SqlNull>(value)) {
        rc = sqlite3_bind_null(stmt_, position);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, position, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, position, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt_, position, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<SqlBlob>(&value)) {
        rc = sqlite3_bind_blob64(stmt_, position, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return sqlite_error(db_);
    return ok_status();
}

Status Statement::bind_all(const std::vector<SqlValue>& values) {
    if (static_cast<int>(values.size()) != parameter_count()) {
        return make_app_error_owned(codes::kDb, "Wrong number of parameters passed to query. Got " +
                                                    std::to_string(values.size()) + ", needed " +
                                                    std::to_string(parameter_count()));
    }
    for (size_t i = 0; i < values.size(); ++i)
        QV_TRY_STATUS(bind(static_cast<int>(i + 1), values[i]));
    return ok_status();
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_);
}

Status Statement::reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) return sqlite_error(db_);
    return ok_status();
}

std::string Statement::column_text(int i) const {
    const unsigned char* text = sqlite3_column_text(stmt_, i);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> Statement::column_optional_text(int i) const {
    if (column_is_null(i)) return std::nullopt;
    return column_text(i);
}

std::optional<std::int64_t> Statement::column_optional_int64(int i) const {
    if (column_is_null(i)) return std::nullopt;
    return column_int64(i);
}

SqlValue Statement::column_value(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return column_int64(i);
        case SQLITE_FLOAT:
            return column_double(i);
        case SQLITE_TEXT:
            return column_text(i);
        case SQLITE_BLOB: {
            auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, i));
            return SqlBlob(data, data + sqlite3_column_bytes(stmt_, i));
        }
        default:
            return SqlNull{};
    }
}

Result<std::int64_t> db_execute(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params) {
    QV_TRY_ASSIGN(Statement stmt, Statement::prepare(db, sql));
    QV_TRY_STATUS(stmt.bind_all(params));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (has_row) return make_app_error(codes::kDb, "Execute returned results - did you mean to call query?");
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

}  // namespace quorvel
