// Pool sync: read the pool's origin, rebuild it beside the pool file, swap it in, store the figures; and
// the auto-sync loop that does this for every due pool.
#include "data_pool/pool_sync.h"

#include "core/clock.h"
#include "core/runtime.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"
#include "core/states.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_swap.h"
#include "data_pool/sheet_pool_build.h"
#include "data_pool/soql_pool_table.h"
#include "data_pool/view_queries.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "view/related_view.h"

#include <cstdio>
#include <optional>
#include <thread>

namespace quorvel {

namespace {

constexpr const char* kSourceLabel = "Salesforce query";

// The columns of the pool row that a sync reads.
struct SyncOrigin {
    std::string name;
    std::string table_name;
    std::int64_t created_at = 0;
    std::optional<std::string> soql;
    std::optional<std::string> connection_id;
    std::int64_t auto_sync_minutes = 0;
    std::optional<std::string> view_json;
};

const sql_rows::Columns<SyncOrigin>& origin_columns() {
    using O = SyncOrigin;
    static const sql_rows::Columns<O> table{
        sql_rows::column("name", &O::name),
        sql_rows::column("table_name", &O::table_name),
        sql_rows::column("created_at", &O::created_at),
        sql_rows::column("soql", &O::soql),
        sql_rows::column("connection_id", &O::connection_id),
        sql_rows::column("auto_sync_minutes", &O::auto_sync_minutes),
        sql_rows::column("view_json", &O::view_json),
    };
    return table;
}

AppError pool_not_found(const std::string& text) {
    return make_app_error_owned(codes::kDb, "pool not found: " + text);
}

Result<SyncOrigin> read_origin(const DbHandle& db, const std::string& pool_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto rows = origin_columns().select(guard, "FROM data_pools WHERE id = ?1", {SqlValue(pool_id)});
    if (!rows.ok()) return pool_not_found(rows.error().message);
    if (rows->empty()) return pool_not_found("Query returned no rows");
    return std::move(rows->front());
}

// The query's pages, each appended to the table as it arrives while the next one is fetched; the task
// waits on Salesforce as well as on DuckDB, so the whole loop runs on the blocking pool.
Result<RebuiltPoolTable> build_from_query(const SalesforceEnv& salesforce, const DbHandle& db,
                                          const std::string& connection_id, const std::string& soql,
                                          const std::string& table_name, const std::filesystem::path& built) {
    return Runtime::instance().run_blocking<RebuiltPoolTable>(
        "sync rebuild", codes::kInference, [&]() -> Result<RebuiltPoolTable> {
            remove_pool_files(built);
            SoqlPoolTable table(built, table_name, [&](const std::string& object_name) {
                return describe_sobject(salesforce, db, connection_id, object_name);
            });
            QV_TRY_STATUS(run_soql_pages(
                salesforce, db, connection_id, soql,
                [&](simdjson::dom::array records, std::uint64_t) { return table.add_page(records); }));
            return table.finish();
        });
}

// The new tables, written into `built` (a fresh file beside the pool file).
Result<RebuiltPoolTable> build_from_origin(const PoolSyncEnv& env, const DbHandle& db,
                                           const SyncOrigin& origin, const std::filesystem::path& built) {
    const std::string& connection_id = *origin.connection_id;
    if (origin.view_json) {
        auto view = parse_view_definition(*origin.view_json);
        if (!view.ok()) {
            return make_app_error_owned(codes::kDb,
                                        "pool's view definition is unreadable: " + view.error().message);
        }
        SoqlPagesRunner run = pool_view_runner(
            *view, kPoolMaxAnchors,
            [&](const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
                return run_soql_pages(env.salesforce, db, connection_id, soql, sink, check_total);
            },
            [&](const std::string& soql) { return run_soql(env.salesforce, db, connection_id, soql); });
        QV_TRY_ASSIGN(std::vector<ExpandedSheet> sheets,
                      expand_view_pages(run, *view, kPoolMaxAnchors, kPoolMaxRows));
        return run_pool_build_task(
            built, std::move(sheets), described_sheet_builder([&](const std::string& object_name) {
                return describe_sobject(env.salesforce, db, connection_id, object_name);
            }));
    }
    return build_from_query(env.salesforce, db, connection_id, *origin.soql, origin.table_name, built);
}

std::string columns_to_json(const std::vector<std::string>& columns) {
    try {
        return nlohmann::json(columns).dump();
    } catch (const std::exception&) {
        return "[]";
    }
}

// Puts the built file in place and stores the figures, under the pool's lock so that a delete of the
// pool waits. The new figures and the rename stand or fall together: the UPDATE commits only once the
// file is in place, and an UPDATE that finds no row (the pool was deleted meanwhile) drops the file.
Status swap_and_record(const DbHandle& db, const std::string& pool_id, const std::filesystem::path& built,
                       const std::filesystem::path& pool_file, const RebuiltPoolTable& table,
                       std::int64_t synced_at) {
    auto update_failure = [&](const AppError& cause) {
        remove_pool_files(built);
        return make_app_error_owned(codes::kDb, "failed to update pool: " + cause.message);
    };
    PoolLock pool_lock = lock_pool(pool_id);
    auto guard = lock_db(db);
    if (!guard.ok()) {
        remove_pool_files(built);
        return std::move(guard).error();
    }
    auto tx = DeferredTransaction::begin(*guard);
    if (!tx.ok()) return update_failure(tx.error());
    auto updated = db_execute(
        *guard, "UPDATE data_pools SET row_count = ?1, columns_json = ?2, last_synced_at = ?3 WHERE id = ?4",
        {SqlValue(static_cast<std::int64_t>(table.row_count)), SqlValue(columns_to_json(table.columns)),
         SqlValue(synced_at), SqlValue(pool_id)});
    if (!updated.ok()) return update_failure(updated.error());
    if (*updated == 0) {
        remove_pool_files(built);
        return pool_not_found("Query returned no rows");
    }
    QV_TRY_STATUS(swap_in_pool_file(built, pool_file));
    // The file holds the new data already; only the figures are missing.
    if (auto committed = tx->commit(); !committed.ok()) return update_failure(committed.error());
    return ok_status();
}

PoolSyncEnv env_for_app(const AppHandle& app) {
    PoolSyncEnv env;
    env.salesforce = default_salesforce_env();
    if (app.events) env.salesforce.app = app;
    env.pools_dir = [app] { return pools_dir(app); };
    env.now = [] { return now_unix_seconds(); };
    return env;
}

}  // namespace

PoolSyncEnv default_pool_sync_env(const AppHandle& app) {
    return env_for_app(app);
}

Result<DataPoolRow> resync_data_pool(const PoolSyncEnv& env, const DbHandle& db, const std::string& pool_id) {
    QV_TRY_ASSIGN(SyncOrigin origin, read_origin(db, pool_id));
    if (!origin.connection_id) {
        return make_app_error(codes::kValidation, "this pool isn't linked to an org, so it can't be synced");
    }
    QV_TRY_ASSIGN(std::filesystem::path pools, env.pools_dir());
    if (!origin.view_json && !origin.soql) {
        return make_app_error(codes::kValidation, "this pool isn't linked to a query, so it can't be synced");
    }
    const std::filesystem::path pool_file = pool_file_path(pools, pool_id);
    const std::filesystem::path built = pool_build_path(pool_file);

    auto table = build_from_origin(env, db, origin, built);
    if (!table.ok()) {
        remove_pool_files(built);
        return std::move(table).error();
    }
    const std::int64_t synced_at = env.now();
    QV_TRY_STATUS(swap_and_record(db, pool_id, built, pool_file, *table, synced_at));

    DataPoolRow row;
    row.id = pool_id;
    row.name = std::move(origin.name);
    row.table_name = std::move(table->table_name);
    row.source_file = kSourceLabel;
    row.row_count = static_cast<std::int64_t>(table->row_count);
    row.columns = std::move(table->columns);
    row.created_at = origin.created_at;
    row.syncable = true;
    row.last_synced_at = synced_at;
    row.auto_sync_minutes = origin.auto_sync_minutes;
    return row;
}

Result<DataPoolRow> resync_data_pool(const AppHandle& app, const DbHandle& db, const std::string& pool_id) {
    return resync_data_pool(env_for_app(app), db, pool_id);
}

std::vector<std::string> due_pool_ids(const DbHandle& db, std::int64_t now) {
    std::vector<std::string> ids;
    auto guard = lock_db(db);
    if (!guard.ok()) return ids;
    auto stmt = Statement::prepare(
        *guard,
        "SELECT id FROM data_pools WHERE auto_sync_minutes > 0 AND connection_id IS NOT NULL AND (soql IS "
        "NOT "
        "NULL OR view_json IS NOT NULL) AND (last_synced_at IS NULL OR ?1 - last_synced_at >= "
        "auto_sync_minutes * 60)");
    if (!stmt.ok() || !stmt->bind(1, SqlValue(now)).ok()) return ids;
    for (;;) {
        auto has_row = stmt->step();
        if (!has_row.ok() || !*has_row) break;
        auto id = sql_rows::text(*stmt, 0);
        if (id.ok()) ids.push_back(std::move(id).value());
    }
    return ids;
}

void run_auto_sync_pass(const AppHandle& app, const DbHandle& db, const PoolSyncEnv& env) {
    for (const std::string& id : due_pool_ids(db, env.now())) {
        auto synced = resync_data_pool(env, db, id);
        if (synced.ok()) {
            (void)emit_str_event(app, kPoolSyncedEvent, id);
        } else {
            const std::string line = "[auto-sync] pool " + id + " failed: " + synced.error().to_text() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
}

namespace {

// The loop over weak references: each pass takes the states and the sink afresh, and ends the loop once
// the states are gone.
void auto_sync_loop(const std::weak_ptr<StateRegistry>& states, const std::weak_ptr<EventSink>& events,
                    const std::function<PoolSyncEnv(const AppHandle&)>& env_for,
                    const AutoSyncTiming& timing) {
    for (;;) {
        if (!timing.sleep(timing.wait)) return;
        AppHandle app{events.lock(), states.lock()};
        if (!app.states) return;
        std::shared_ptr<DbHandle> db = app.states->get<DbHandle>();
        if (db) run_auto_sync_pass(app, *db, env_for(app));
    }
}

}  // namespace

void run_pool_auto_sync(const AppHandle& app, const PoolSyncEnv& env, const AutoSyncTiming& timing) {
    auto_sync_loop(
        app.states, app.events, [&env](const AppHandle&) { return env; }, timing);
}

void spawn_pool_auto_sync(const AppHandle& app) {
    std::weak_ptr<StateRegistry> states = app.states;
    std::weak_ptr<EventSink> events = app.events;
    try {
        std::thread([states, events] {
            AutoSyncTiming timing;
            timing.sleep = [](std::chrono::milliseconds wait) {
                std::this_thread::sleep_for(wait);
                return true;
            };
            try {
                auto_sync_loop(states, events, env_for_app, timing);
            } catch (...) {
                std::fputs("[auto-sync] the loop stopped unexpectedly\n", stderr);
            }
        }).detach();
    } catch (const std::exception&) {
        // Pools can still be synced by hand; starting the application matters more.
        std::fputs("[auto-sync] could not start the loop\n", stderr);
    }
}

}  // namespace quorvel
