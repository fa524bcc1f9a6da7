// Statements on `saved_queries`, each committed on its own, under the database lock.
#include "query/saved_queries.h"

#include "core/clock.h"
#include "core/sql_rows.h"

namespace quorvel {

namespace {

constexpr const char* kSelectList =
    "SELECT id, name, connection_id, soql_text, object_name, last_run, last_record_count, created_at, "
    "updated_at FROM saved_queries";

Result<SavedQuery> read_saved_query_row(Statement& row) {
    SavedQuery q;
    QV_TRY_ASSIGN(q.id, sql_rows::text(row, 0));
    QV_TRY_ASSIGN(q.name, sql_rows::text(row, 1));
    QV_TRY_ASSIGN(q.connection_id, sql_rows::optional_text(row, 2));
    QV_TRY_ASSIGN(q.soql_text, sql_rows::text(row, 3));
    QV_TRY_ASSIGN(q.object_name, sql_rows::optional_text(row, 4));
    QV_TRY_ASSIGN(q.last_run, sql_rows::optional_int64(row, 5));
    QV_TRY_ASSIGN(q.last_record_count, sql_rows::optional_int64(row, 6));
    QV_TRY_ASSIGN(q.created_at, sql_rows::int64(row, 7));
    QV_TRY_ASSIGN(q.updated_at, sql_rows::int64(row, 8));
    return q;
}

Result<std::vector<SavedQuery>> read_saved_queries(sqlite3* db, const std::string& sql,
                                                   const std::vector<SqlValue>& params) {
    return sql_rows::collect<SavedQuery>(db, sql, params, read_saved_query_row);
}

}  // namespace

nlohmann::ordered_json saved_query_to_json(const SavedQuery& q) {
    auto opt_text = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    auto opt_int = [](const std::optional<std::int64_t>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = q.id;
    out["name"] = q.name;
    out["connection_id"] = opt_text(q.connection_id);
    out["soql_text"] = q.soql_text;
    out["object_name"] = opt_text(q.object_name);
    out["last_run"] = opt_int(q.last_run);
    out["last_record_count"] = opt_int(q.last_record_count);
    out["created_at"] = q.created_at;
    out["updated_at"] = q.updated_at;
    return out;
}

Result<std::vector<SavedQuery>> list_saved_queries(const DbHandle& db,
                                                   const std::optional<std::string>& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    if (connection_id)
        return read_saved_queries(
            guard, std::string(kSelectList) + " WHERE connection_id = ?1 ORDER BY updated_at DESC",
            {*connection_id});
    return read_saved_queries(guard, std::string(kSelectList) + " ORDER BY updated_at DESC", {});
}

Result<SavedQuery> save_query(const DbHandle& db, const std::string& name, const std::string& connection_id,
                              const std::string& soql_text, const std::optional<std::string>& object_name,
                              std::int64_t now) {
    SavedQuery q;
    q.id = new_uuid_v4();
    q.name = name;
    q.connection_id = connection_id;
    q.soql_text = soql_text;
    q.object_name = object_name;
    q.created_at = now;
    q.updated_at = now;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard,
                   "INSERT INTO saved_queries (id, name, connection_id, soql_text, object_name, "
                   "created_at, updated_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {q.id, q.name, connection_id, q.soql_text, sql_text_or_null(object_name), now, now}));
    return q;
}

Result<SavedQuery> update_saved_query(const DbHandle& db, const std::string& id,
                                      const std::optional<std::string>& name,
                                      const std::optional<std::string>& soql_text,
                                      const std::optional<std::string>& object_name, std::int64_t now) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    if (name)
        QV_TRY_STATUS(db_execute(guard, "UPDATE saved_queries SET name = ?1, updated_at = ?2 WHERE id = ?3",
                                 {*name, now, id}));
    if (soql_text)
        QV_TRY_STATUS(db_execute(guard,
                                 "UPDATE saved_queries SET soql_text = ?1, updated_at = ?2 WHERE id = ?3",
                                 {*soql_text, now, id}));
    if (object_name)
        QV_TRY_STATUS(db_execute(guard,
                                 "UPDATE saved_queries SET object_name = ?1, updated_at = ?2 WHERE id = ?3",
                                 {*object_name, now, id}));
    QV_TRY_ASSIGN(auto rows, read_saved_queries(guard, std::string(kSelectList) + " WHERE id = ?1", {id}));
    if (rows.empty()) return make_app_error(codes::kDb, "Query returned no rows");
    return std::move(rows.front());
}

Status delete_saved_query(const DbHandle& db, const std::string& id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_execute(guard, "DELETE FROM saved_queries WHERE id = ?1", {id}));
    return ok_status();
}

Status stamp_saved_query_run(const DbHandle& db, const std::string& id, std::uint64_t fetched_count,
                             std::int64_t now) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    (void)db_execute(
        guard,
        "UPDATE saved_queries SET last_run = ?1, last_record_count = ?2, updated_at = ?3 WHERE id = ?4",
        {now, static_cast<std::int64_t>(fetched_count), now, id});
    return ok_status();
}

}  // namespace quorvel
