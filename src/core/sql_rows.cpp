// Typed column reads with the storage-type check.
#include "core/sql_rows.h"

namespace quorvel::sql_rows {

namespace {

const char* storage_name(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        default:
            return "Blob";
    }
}

AppError wrong_type(const Statement& row, int column, int type) {
    const char* name = sqlite3_column_name(row.get(), column);
    return make_app_error_owned(codes::kDb, std::string("Invalid column type ") + storage_name(type) +
                                                " at index: " + std::to_string(column) +
                                                ", name: " + (name ? name : ""));
}

// A NULL is none; any other value reads as the plain column does.
template <typename T>
Result<std::optional<T>> or_none(const Statement& row, int column, Result<T> (*read)(const Statement&, int)) {
    if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return std::optional<T>();
    QV_TRY_ASSIGN(T value, read(row, column));
    return std::optional<T>(std::move(value));
}

}  // namespace

Result<std::string> text(const Statement& row, int column) {
    int type = sqlite3_column_type(row.get(), column);
    if (type != SQLITE_TEXT) return wrong_type(row, column, type);
    return row.column_text(column);
}

Result<std::int64_t> int64(const Statement& row, int column) {
    int type = sqlite3_column_type(row.get(), column);
    if (type != SQLITE_INTEGER) return wrong_type(row, column, type);
    return row.column_int64(column);
}

Result<std::optional<std::string>> optional_text(const Statement& row, int column) {
    return or_none(row, column, &text);
}

Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int column) {
    return or_none(row, column, &int64);
}

}  // namespace quorvel::sql_rows
