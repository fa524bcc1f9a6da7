// The data_pools register.
#include "data_pool/pool_registry.h"

#include "core/clock.h"
#include "core/json_record.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"
#include "core/user_names.h"
#include "core/white_space.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_table_builder.h"

#include <algorithm>

namespace quorvel {

namespace {

// The columns of a row as stored; the page's record is made from it.
struct StoredPool {
    std::string id;
    std::string name;
    std::string table_name;
    std::optional<std::string> source_file;
    std::int64_t row_count = 0;
    std::string columns_json;
    std::int64_t created_at = 0;
    std::optional<std::string> soql;
    std::optional<std::string> connection_id;
    std::optional<std::int64_t> last_synced_at;
    std::int64_t auto_sync_minutes = 0;
    std::optional<std::string> view_json;
};

const sql_rows::Columns<StoredPool>& stored_columns() {
    using P = StoredPool;
    static const sql_rows::Columns<P> table{
        sql_rows::column("id", &P::id),
        sql_rows::column("name", &P::name),
        sql_rows::column("table_name", &P::table_name),
        sql_rows::column("source_file", &P::source_file),
        sql_rows::column("row_count", &P::row_count),
        sql_rows::column("columns_json", &P::columns_json),
        sql_rows::column("created_at", &P::created_at),
        sql_rows::column("soql", &P::soql),
        sql_rows::column("connection_id", &P::connection_id),
        sql_rows::column("last_synced_at", &P::last_synced_at),
        sql_rows::column("auto_sync_minutes", &P::auto_sync_minutes),
        sql_rows::column("view_json", &P::view_json),
    };
    return table;
}

const json_record::Shape<DataPoolRow>& row_shape() {
    using R = DataPoolRow;
    using json_record::member;
    static const json_record::Shape<R> shape{"DataPoolRow",
                                             {
                                                 member("id", &R::id),
                                                 member("name", &R::name),
                                                 member("table_name", &R::table_name),
                                                 member("source_file", &R::source_file),
                                                 member("row_count", &R::row_count),
                                                 member("columns", &R::columns),
                                                 member("created_at", &R::created_at),
                                                 member("syncable", &R::syncable),
                                                 member("last_synced_at", &R::last_synced_at),
                                                 member("auto_sync_minutes", &R::auto_sync_minutes),
                                             }};
    return shape;
}

DataPoolRow to_page_row(StoredPool stored) {
    DataPoolRow row;
    row.id = std::move(stored.id);
    row.name = std::move(stored.name);
    row.table_name = std::move(stored.table_name);
    row.source_file = std::move(stored.source_file);
    row.row_count = stored.row_count;
    row.columns = parse_pool_columns(stored.columns_json);
    row.created_at = stored.created_at;
    row.syncable =
        stored.connection_id.has_value() && (stored.soql.has_value() || stored.view_json.has_value());
    row.last_synced_at = stored.last_synced_at;
    row.auto_sync_minutes = stored.auto_sync_minutes;
    return row;
}

AppError db_failure(std::string_view prefix, const AppError& cause) {
    return make_app_error_owned(codes::kDb, std::string(prefix) + cause.message);
}

// Threads whose pool_ids is a JSON array holding the id as a text element. The nested CASE keeps
// json_each away from a value that is not an array (it would fail on text that is not JSON, and walk
// the members of an object).
constexpr const char* kDeleteThreadsSql =
    "DELETE FROM chat_threads WHERE CASE WHEN json_valid(pool_ids) THEN CASE WHEN json_type(pool_ids) = "
    "'array' THEN EXISTS (SELECT 1 FROM json_each(chat_threads.pool_ids) AS e WHERE e.type = 'text' AND "
    "e.value = ?1) ELSE 0 END ELSE 0 END";

}  // namespace

nlohmann::ordered_json data_pool_row_to_json(const DataPoolRow& row) {
    return json_record::write_record(row, row_shape());
}

std::vector<std::string> parse_pool_columns(std::string_view columns_json) {
    auto parsed = nlohmann::json::parse(columns_json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<std::string> out;
    out.reserve(parsed.size());
    for (const auto& item : parsed) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<DataPoolRow>> list_data_pools(const DbHandle& db) {
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    auto stmt =
        Statement::prepare(guard, "SELECT " + stored_columns().select_list() +
                                      " FROM data_pools WHERE kind = 'sales' ORDER BY created_at DESC");
    if (!stmt.ok()) return db_failure("failed to list pools: ", stmt.error());
    std::vector<DataPoolRow> out;
    for (;;) {
        auto has_row = stmt->step();
        if (!has_row.ok()) return db_failure("failed to read pools: ", has_row.error());
        if (!*has_row) break;
        auto stored = stored_columns().read(*stmt);
        if (!stored.ok()) return db_failure("failed to read pools: ", stored.error());
        out.push_back(to_page_row(std::move(stored).value()));
    }
    return out;
}

Result<std::vector<DataPoolRow>> select_data_pool_rows(sqlite3* db, std::string_view rest,
                                                       const std::vector<SqlValue>& params) {
    QV_TRY_ASSIGN(std::vector<StoredPool> stored, stored_columns().select(db, rest, params));
    std::vector<DataPoolRow> out;
    out.reserve(stored.size());
    for (StoredPool& pool : stored)
        out.push_back(to_page_row(std::move(pool)));
    return out;
}

Status rename_data_pool(const DbHandle& db, const std::string& pool_id, std::string_view name) {
    std::string_view trimmed = trim_unicode_white_space(name);
    if (trimmed.empty()) return make_app_error(codes::kValidation, "a data pool needs a name");
    QV_TRY_STATUS(check_user_name("Data pool name", trimmed));
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    auto changed = db_execute(guard, "UPDATE data_pools SET name = ?1 WHERE id = ?2",
                              {SqlValue(std::string(trimmed)), SqlValue(pool_id)});
    if (!changed.ok()) return db_failure("failed to rename pool: ", changed.error());
    if (*changed == 0)
        return make_app_error_owned(codes::kNotFound,
                                    "Data pool '" + pool_id + "' was not found: it may have been deleted.");
    return ok_status();
}

Status set_data_pool_auto_sync(const DbHandle& db, const std::string& pool_id, std::int64_t minutes) {
    if (minutes != 0 && (minutes < kAutoSyncShortestMinutes || minutes > kAutoSyncLongestMinutes))
        return make_app_error_owned(
            codes::kValidation, "Auto-sync runs every " + std::to_string(kAutoSyncShortestMinutes) + " to " +
                                    std::to_string(kAutoSyncLongestMinutes) +
                                    " minutes (a week), or is off at 0: " + std::to_string(minutes) +
                                    " is outside that");
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    std::optional<std::string> name;
    bool syncable = false;
    auto read =
        db_query(guard,
                 "SELECT name, connection_id IS NOT NULL AND (soql IS NOT NULL OR view_json IS NOT NULL) "
                 "FROM data_pools WHERE id = ?1",
                 {SqlValue(pool_id)}, [&](Statement& row) {
                     name = row.column_text(0);
                     syncable = row.column_int64(1) != 0;
                     return false;
                 });
    if (!read.ok()) return db_failure("failed to update auto-sync: ", read.error());
    if (!name)
        return make_app_error_owned(codes::kNotFound,
                                    "Data pool '" + pool_id + "' was not found: it may have been deleted.");
    // Turning it off is always allowed: that is how an interval an earlier version stored goes away.
    if (minutes > 0 && !syncable)
        return make_app_error_owned(
            codes::kValidation, "Data pool '" + *name +
                                    "' cannot sync automatically: it was not made from a Salesforce query or "
                                    "view, so there is nothing to fetch again");
    auto changed = db_execute(guard, "UPDATE data_pools SET auto_sync_minutes = ?1 WHERE id = ?2",
                              {SqlValue(minutes), SqlValue(pool_id)});
    if (!changed.ok()) return db_failure("failed to update auto-sync: ", changed.error());
    return ok_status();
}

namespace {

// Removes the pool file and its write-ahead log; IO_ERROR "failed to delete pool file: {}" when either
// is still there afterwards (a missing one is fine).
Status remove_pool_files_checked(const std::filesystem::path& pool_file) {
    std::filesystem::path wal = pool_file;
    wal.replace_extension("duckdb.wal");
    for (const std::filesystem::path& path : {pool_file, wal}) {
        std::error_code failed;
        std::filesystem::remove(path, failed);
        if (failed)
            return make_app_error_owned(codes::kIo, "failed to delete pool file: " +
                                                        path.filename().string() + ": " + failed.message());
    }
    return ok_status();
}

}  // namespace

Status delete_data_pool(const PoolDeleteEnv& env, const DbHandle& db, const std::string& pool_id) {
    QV_TRY_STATUS(check_pool_id(pool_id));
    QV_TRY_ASSIGN(std::filesystem::path pools, env.pools_dir());
    // Taken before the database lock, never while holding it, so a build waiting for the database
    // cannot hold this pool against us.
    PoolLock pool_lock = lock_pool(pool_id);
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    // The row and what hangs on it go only together with the file: a file that cannot be removed rolls
    // the delete back, so the pool stays listed rather than leaving its data behind unnamed.
    auto tx = DeferredTransaction::begin(guard);
    if (!tx.ok()) return db_failure("failed to delete pool: ", tx.error());
    auto deleted = db_execute(guard, "DELETE FROM data_pools WHERE id = ?1", {SqlValue(pool_id)});
    if (!deleted.ok()) return db_failure("failed to delete pool: ", deleted.error());
    (void)db_execute(guard, kDeleteThreadsSql, {SqlValue(pool_id)});
    if (env.prune_dashboard_pools) (void)env.prune_dashboard_pools(guard, {pool_id});
    QV_TRY_STATUS(remove_pool_files_checked(pool_file_path(pools, pool_id)));
    if (auto committed = tx->commit(); !committed.ok())
        return db_failure("failed to delete pool: ", committed.error());
    return ok_status();
}

PoolCreationNote::PoolCreationNote(PoolCreationNote&& other) noexcept
    : db_(std::move(other.db_)), pool_id_(std::move(other.pool_id_)) {
    other.pool_id_.clear();
}

PoolCreationNote::~PoolCreationNote() {
    if (!pool_id_.empty()) clear_pool_notes(db_, {pool_id_});
}

Result<PoolCreationNote> note_pool_creation(const DbHandle& db, const std::string& pool_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto noted = db_execute(guard,
                            "INSERT OR REPLACE INTO pool_file_notes (pool_id, state, noted_at) "
                            "VALUES (?1, 'creating', ?2)",
                            {SqlValue(pool_id), SqlValue(now_unix_seconds())});
    if (!noted.ok()) return make_app_error_owned(codes::kDb, "failed to save pool: " + noted.error().message);
    return PoolCreationNote(db, pool_id);
}

Status note_pools_deleted(sqlite3* db, const std::vector<std::string>& pool_ids, std::int64_t now) {
    for (const std::string& pool_id : pool_ids)
        QV_TRY_STATUS(db_execute(db,
                                 "INSERT OR REPLACE INTO pool_file_notes (pool_id, state, noted_at) "
                                 "VALUES (?1, 'deleted', ?2)",
                                 {SqlValue(pool_id), SqlValue(now)}));
    return ok_status();
}

void clear_pool_notes(const DbHandle& db, const std::vector<std::string>& pool_ids) {
    auto guard = lock_db(db);
    if (!guard.ok()) return;
    for (const std::string& pool_id : pool_ids)
        (void)db_execute(*guard, "DELETE FROM pool_file_notes WHERE pool_id = ?1", {SqlValue(pool_id)});
}

}  // namespace quorvel
