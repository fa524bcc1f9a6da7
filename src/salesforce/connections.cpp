// The connections table and the operations the connection commands run on it.
#include "salesforce/connections.h"

#include "core/clock.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"
#include "core/sqlite.h"
#include "core/user_names.h"
#include "salesforce/auth.h"
#include "salesforce/client.h"
#include "salesforce/demo_hooks.h"

#include <system_error>

namespace quorvel {

namespace {

const sql_rows::Columns<ConnectionRow>& columns() {
    using C = ConnectionRow;
    static const sql_rows::Columns<C> table{
        sql_rows::column("id", &C::id),
        sql_rows::column("name", &C::name),
        sql_rows::column("type", &C::type),
        sql_rows::column("instance_url", &C::instance_url),
        sql_rows::column("client_id", &C::client_id),
        sql_rows::column("username", &C::username),
        sql_rows::column("status", &C::status),
        sql_rows::column("created_at", &C::created_at),
        sql_rows::column("updated_at", &C::updated_at),
        sql_rows::column("last_tested", &C::last_tested),
    };
    return table;
}

Result<std::optional<ConnectionRow>> find_row(sqlite3* db, const std::string& id) {
    QV_TRY_ASSIGN(auto rows, columns().select(db, "FROM connections WHERE id = ?1", {SqlValue(id)}));
    if (rows.empty()) return std::optional<ConnectionRow>();
    return std::optional<ConnectionRow>(std::move(rows.front()));
}

Status check_instance_url(const std::string& url) {
    // An empty address is kept as given: nothing can be sent to it, and the sign-in refuses it.
    if (url.empty()) return ok_status();
    return validate_instance_url(url);
}

}  // namespace

nlohmann::ordered_json connection_row_to_json(const ConnectionRow& row) {
    return columns().write_json(row);
}

nlohmann::ordered_json connection_list_to_json(CredentialStore& store,
                                               const std::vector<ConnectionRow>& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json item = connection_row_to_json(row);
        // A connected row reads "Connected" only while its tokens can be read; the demo org has none, and
        // a row never signed in (or edited since) already asks for a sign-in.
        item["needs_sign_in"] = row.status == "connected" && row.id != demo_hooks::kDemoConnectionId &&
                                !has_readable_tokens(store, row.id);
        out.push_back(std::move(item));
    }
    return out;
}

Result<std::vector<ConnectionRow>> list_connections(const DbHandle& db) {
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    return columns().select(guard, "FROM connections ORDER BY name ASC", {});
}

Result<ConnectionRow> create_connection(const ConnectionsEnv& env, const DbHandle& db,
                                        const std::string& name, const std::string& instance_url,
                                        const std::string& client_id) {
    QV_TRY_STATUS(check_user_name("Connection name", name));
    QV_TRY_STATUS(check_instance_url(instance_url));
    const std::int64_t now = env.now();
    ConnectionRow row;
    row.id = new_uuid_v4();
    row.name = name;
    row.type = "salesforce";
    row.instance_url = instance_url;
    row.client_id = client_id;
    row.status = "untested";
    row.created_at = now;
    row.updated_at = now;
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    QV_TRY_STATUS(
        db_execute(guard,
                   "INSERT INTO connections (id, name, type, instance_url, client_id, status, "
                   "created_at, updated_at)\nVALUES (?1, ?2, 'salesforce', ?3, ?4, 'untested', ?5, ?6)",
                   {SqlValue(row.id), SqlValue(name), SqlValue(instance_url), SqlValue(client_id),
                    SqlValue(now), SqlValue(now)}));
    return row;
}

Result<ConnectionRow> update_connection(const ConnectionsEnv& env, const DbHandle& db, const std::string& id,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& instance_url,
                                        const std::optional<std::string>& client_id) {
    if (name) QV_TRY_STATUS(check_user_name("Connection name", *name));
    if (instance_url) QV_TRY_STATUS(check_instance_url(*instance_url));
    const std::int64_t now = env.now();
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    if (instance_url || client_id) {
        QV_TRY_ASSIGN(std::optional<ConnectionRow> current, find_row(guard, id));
        // The lock stays held, so no sign-in can store tokens for the old address in between.
        bool moved = current && ((instance_url && current->instance_url != *instance_url) ||
                                 (client_id && current->client_id != *client_id));
        if (moved) {
            QV_TRY_STATUS(remove_connection_tokens(*env.keyring, id));
            forget_unsaved_tokens(id);
        }
    }
    if (name)
        QV_TRY_STATUS(db_execute(guard, "UPDATE connections SET name = ?1, updated_at = ?2 WHERE id = ?3",
                                 {SqlValue(*name), SqlValue(now), SqlValue(id)}));
    if (instance_url)
        QV_TRY_STATUS(
            db_execute(guard,
                       "UPDATE connections SET instance_url = ?1, status = 'untested', updated_at = ?2 "
                       "WHERE id = ?3",
                       {SqlValue(*instance_url), SqlValue(now), SqlValue(id)}));
    if (client_id)
        QV_TRY_STATUS(
            db_execute(guard,
                       "UPDATE connections SET client_id = ?1, status = 'untested', updated_at = ?2 "
                       "WHERE id = ?3",
                       {SqlValue(*client_id), SqlValue(now), SqlValue(id)}));
    QV_TRY_ASSIGN(std::optional<ConnectionRow> row, find_row(guard, id));
    if (!row) return make_app_error(codes::kDb, "Query returned no rows");
    return std::move(*row);
}

Status remove_connection_tokens(CredentialStore& store, const std::string& connection_id) {
    auto keys = all_token_keys(connection_id);
    QV_TRY_STATUS(keychain_delete(store, keys.front()));
    for (size_t i = 1; i < keys.size(); ++i)
        (void)keychain_delete(store, keys[i]);
    return ok_status();
}

Status disconnect_connection(const ConnectionsEnv& env, const DbHandle& db,
                             const std::string& connection_id) {
    QV_TRY_STATUS(remove_connection_tokens(*env.keyring, connection_id));
    forget_unsaved_tokens(connection_id);
    const std::int64_t now = env.now();
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    QV_TRY_STATUS(db_execute(
        guard, "UPDATE connections SET status = 'untested', username = NULL, updated_at = ?1 WHERE id = ?2",
        {SqlValue(now), SqlValue(connection_id)}));
    return ok_status();
}

Status delete_connection(const ConnectionsEnv& env, const DbHandle& db, const std::string& id) {
    // The connection's pools stay locked until their files are gone, so no build or swap of one of
    // them writes a file between the row delete and the removal. Pool locks come before the database
    // lock, as everywhere.
    std::vector<std::string> locked_ids;
    {
        QV_TRY_ASSIGN(auto guard, lock_db(db));
        QV_TRY_STATUS(db_query(guard, "SELECT id FROM data_pools WHERE connection_id = ?1", {SqlValue(id)},
                               [&](Statement& row) { locked_ids.push_back(row.column_text(0)); }));
    }
    std::shared_ptr<void> pool_hold = env.pool_files.hold ? env.pool_files.hold(locked_ids) : nullptr;
    std::vector<std::string> pool_ids;
    {
        QV_TRY_ASSIGN(auto guard, lock_db(db));
        QV_TRY_STATUS(db_query(guard, "SELECT id FROM data_pools WHERE connection_id = ?1", {SqlValue(id)},
                               [&](Statement& row) { pool_ids.push_back(row.column_text(0)); }));
        QV_TRY_ASSIGN(DeferredTransaction tx, DeferredTransaction::begin(guard));
        // A push writes its history as it goes, and that history is the only proof of what reached the
        // org: it is never taken away under a running push. ('running' rows of an earlier run are marked
        // interrupted at start, so one here is a push of this run.)
        bool pushing = false;
        QV_TRY_STATUS(db_query(guard,
                               "SELECT 1 FROM sync_history WHERE connection_id = ?1 AND status = 'running'",
                               {SqlValue(id)}, [&](Statement&) {
                                   pushing = true;
                                   return false;
                               }));
        if (pushing)
            return make_app_error(
                codes::kValidation,
                "A push to Salesforce is running on this connection: wait for it to finish, "
                "then delete the connection");
        for (const auto& pool_id : pool_ids) {
            // A plain substring test: the pool id is matched literally, with no pattern characters.
            QV_TRY_STATUS(db_execute(guard, "DELETE FROM chat_threads WHERE instr(pool_ids, ?1) > 0",
                                     {SqlValue(pool_id)}));
        }
        // The pools' files go after the commit: until then the register says they are deleted, so a kill
        // in between leaves nothing that the next start would keep.
        QV_TRY_STATUS(db_execute(guard,
                                 "INSERT OR REPLACE INTO pool_file_notes (pool_id, state, noted_at) "
                                 "SELECT id, 'deleted', ?2 FROM data_pools WHERE connection_id = ?1",
                                 {SqlValue(id), SqlValue(env.now ? env.now() : now_unix_seconds())}));
        for (const char* sql : {"DELETE FROM enrichment_proposals WHERE connection_id = ?1",
                                "DELETE FROM live_snapshots WHERE connection_id = ?1",
                                "DELETE FROM data_pools WHERE connection_id = ?1",
                                "DELETE FROM sync_history WHERE connection_id = ?1",
                                "DELETE FROM export_history WHERE connection_id = ?1",
                                "DELETE FROM saved_queries WHERE connection_id = ?1",
                                "DELETE FROM connections WHERE id = ?1"}) {
            QV_TRY_STATUS(db_execute(guard, sql, {SqlValue(id)}));
        }
        QV_TRY_STATUS(tx.commit());
    }

    if (!pool_ids.empty() && env.prune_dashboard_pools) {
        if (auto guard = lock_db(db); guard.ok()) (void)env.prune_dashboard_pools(*guard, pool_ids);
    }

    // The row is gone first, so a sign-in finishing now finds no row and stores nothing; what it stored
    // before the delete is removed here.
    Status tokens = remove_connection_tokens(*env.keyring, id);
    forget_unsaved_tokens(id);

    if (!pool_ids.empty() && env.pool_files.remove_files) {
        QV_TRY_STATUS(env.pool_files.remove_files(pool_ids));
        if (auto guard = lock_db(db); guard.ok())
            for (const auto& pool_id : pool_ids)
                (void)db_execute(*guard, "DELETE FROM pool_file_notes WHERE pool_id = ?1",
                                 {SqlValue(pool_id)});
    }
    if (!tokens.ok())
        return make_app_error_owned(
            codes::kKeychain,
            "The connection was deleted, but its stored credentials could not be removed: " +
                tokens.error().message);
    return ok_status();
}

}  // namespace quorvel
