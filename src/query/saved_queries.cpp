// Statements on `saved_queries`, each committed on its own, under the database lock.
#include "query/saved_queries.h"

#include "core/clock.h"
#include "core/sql_rows.h"
#include "core/user_names.h"

namespace quorvel {

namespace {

const sql_rows::Columns<SavedQuery>& columns() {
    static const sql_rows::Columns<SavedQuery> table{
        sql_rows::column("id", &SavedQuery::id),
        sql_rows::column("name", &SavedQuery::name),
        sql_rows::column("connection_id", &SavedQuery::connection_id),
        sql_rows::column("soql_text", &SavedQuery::soql_text),
        sql_rows::column("object_name", &SavedQuery::object_name),
        sql_rows::column("last_run", &SavedQuery::last_run),
        sql_rows::column("last_record_count", &SavedQuery::last_record_count),
        sql_rows::column("created_at", &SavedQuery::created_at),
        sql_rows::column("updated_at", &SavedQuery::updated_at),
    };
    return table;
}

}  // namespace

nlohmann::ordered_json saved_query_to_json(const SavedQuery& q) {
    return columns().write_json(q);
}

Result<std::vector<SavedQuery>> list_saved_queries(const DbHandle& db,
                                                   const std::optional<std::string>& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    if (connection_id)
        return columns().select(guard, "FROM saved_queries WHERE connection_id = ?1 ORDER BY updated_at DESC",
                                {*connection_id});
    return columns().select(guard, "FROM saved_queries ORDER BY updated_at DESC", {});
}

Result<SavedQuery> save_query(const DbHandle& db, const std::string& name, const std::string& connection_id,
                              const std::string& soql_text, const std::optional<std::string>& object_name,
                              std::int64_t now) {
    QV_TRY_STATUS(check_user_name("Query name", name));
    SavedQuery q;
    q.id = new_uuid_v4();
    q.name = name;
    q.connection_id = connection_id;
    q.soql_text = soql_text;
    q.object_name = object_name;
    q.created_at = now;
    q.updated_at = now;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    bool connection_found = false;
    QV_TRY_STATUS(
        db_query(guard, "SELECT 1 FROM connections WHERE id = ?1", {connection_id}, [&](Statement&) {
            connection_found = true;
            return false;
        }));
    if (!connection_found)
        return make_app_error_owned(codes::kNotFound, "Connection '" + connection_id +
                                                          "' was not found, so the query cannot be saved "
                                                          "for it: it may have been deleted.");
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
    if (name) QV_TRY_STATUS(check_user_name("Query name", *name));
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
    QV_TRY_ASSIGN(auto rows, columns().select(guard, "FROM saved_queries WHERE id = ?1", {id}));
    if (rows.empty()) return make_app_error(codes::kDb, "Query returned no rows");
    return std::move(rows.front());
}

Status delete_saved_query(const DbHandle& db, const std::string& id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(std::int64_t deleted, db_execute(guard, "DELETE FROM saved_queries WHERE id = ?1", {id}));
    if (deleted == 0)
        return make_app_error_owned(codes::kNotFound,
                                    "Saved query '" + id + "' was not found: it may have been deleted.");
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
