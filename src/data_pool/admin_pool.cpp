// The admin pool: its objects and queries, the lookup of a connection's pool, and the rebuild that
// replaces it whole.
#include "data_pool/admin_pool.h"

#include "core/clock.h"
#include "core/os_error.h"
#include "core/private_files.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "data_pool/pool_swap.h"
#include "data_pool/sheet_pool_build.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace quorvel {

namespace {

AppError no_admin_data() {
    return make_app_error(codes::kValidation,
                          "couldn't fetch any admin data from this org - check the connection");
}

// The objects that could be read, as sheets without a parent; see build_admin_pool for a lapsed session.
Result<std::vector<ExpandedSheet>> read_admin_sheets(const SoqlRunner& run) {
    std::vector<ExpandedSheet> sheets;
    for (const AdminPoolObject& object : admin_pool_objects()) {
        auto result = run(admin_object_soql(object));
        if (!result.ok()) {
            if (result.error().code != codes::kSessionExpired) continue;
            if (sheets.empty()) return no_admin_data();
            return std::move(result).error();
        }
        ExpandedSheet sheet;
        sheet.object_name = object.object_name;
        sheet.columns = object.fields;
        sheet.query_fields = object.fields;
        sheet.records = std::move(result->records);
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty()) return no_admin_data();
    return sheets;
}

std::string columns_to_json(const std::vector<std::string>& columns) {
    try {
        return nlohmann::json(columns).dump();
    } catch (const std::exception&) {
        return "[]";
    }
}

AppError save_failure(const AppError& cause) {
    return make_app_error_owned(codes::kDb, "failed to save admin pool: " + cause.message);
}

// The new row in place of every earlier one, in one transaction that commits only once the file is in
// place. The caller holds the locks of every pool named here.
Status record_admin_pool(const DbHandle& db, const DataPoolRow& row, const std::string& connection_id,
                         const std::vector<std::string>& earlier_ids, const std::filesystem::path& built,
                         const std::filesystem::path& pool_file) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto tx = DeferredTransaction::begin(guard);
    if (!tx.ok()) return save_failure(tx.error());
    std::vector<std::string> dropped;
    for (const std::string& id : earlier_ids) {
        (void)db_execute(guard, "DELETE FROM data_pools WHERE id = ?1", {SqlValue(id)});
        if (id != row.id) dropped.push_back(id);
    }
    // The files of the pools it replaces go after the commit: until then the register says they are
    // deleted, so a kill in between leaves nothing that the next start would keep.
    if (auto noted = note_pools_deleted(guard, dropped, row.created_at); !noted.ok())
        return save_failure(noted.error());
    auto inserted = db_execute(
        guard,
        "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
        "connection_id, last_synced_at, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7, 'admin')",
        {SqlValue(row.id), SqlValue(row.name), SqlValue(row.table_name), sql_text_or_null(row.source_file),
         SqlValue(row.row_count), SqlValue(columns_to_json(row.columns)), SqlValue(row.created_at),
         SqlValue(connection_id)});
    if (!inserted.ok()) return save_failure(inserted.error());
    QV_TRY_STATUS(swap_in_pool_file(built, pool_file));
    if (auto committed = tx->commit(); !committed.ok()) {
        // A new pool whose row did not go in leaves no file behind; a kept one holds the new data already.
        if (std::find(earlier_ids.begin(), earlier_ids.end(), row.id) == earlier_ids.end())
            remove_pool_files(pool_file);
        return save_failure(committed.error());
    }
    return ok_status();
}

}  // namespace

const std::vector<AdminPoolObject>& admin_pool_objects() {
    static const std::vector<AdminPoolObject> objects = {
        {"User", {"Id", "Name", "IsActive", "Email", "Title"}},
        {"Account", {"Id", "Name", "OwnerId", "Industry", "Type", "CreatedDate", "LastActivityDate"}},
        {"Contact", {"Id", "Name", "AccountId", "OwnerId", "Email", "Phone", "Title", "CreatedDate"}},
        {"Opportunity",
         {"Id", "Name", "AccountId", "OwnerId", "StageName", "Amount", "CloseDate", "IsClosed", "IsWon",
          "CreatedDate", "LastActivityDate"}},
    };
    return objects;
}

std::string admin_object_soql(const AdminPoolObject& object) {
    std::string fields;
    for (const std::string& field : object.fields) {
        if (!fields.empty()) fields += ", ";
        fields += field;
    }
    return "SELECT " + fields + " FROM " + object.object_name + " LIMIT " + std::to_string(kAdminObjectLimit);
}

Result<std::optional<DataPoolRow>> get_admin_pool(const DbHandle& db, const std::string& connection_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto rows =
        select_data_pool_rows(guard, "FROM data_pools WHERE kind = 'admin' AND connection_id = ?1 LIMIT 1",
                              {SqlValue(connection_id)});
    if (!rows.ok() || rows->empty()) return std::optional<DataPoolRow>();
    DataPoolRow& row = rows->front();
    // The admin pool always offers a sync and never runs on an interval, whatever its row holds.
    row.syncable = true;
    row.auto_sync_minutes = 0;
    return std::optional<DataPoolRow>(std::move(row));
}

Result<std::vector<std::string>> find_admin_pool_ids(sqlite3* db, const std::string& connection_id) {
    auto stmt =
        Statement::prepare(db, "SELECT id FROM data_pools WHERE kind = 'admin' AND connection_id = ?1");
    if (!stmt.ok())
        return make_app_error_owned(codes::kDb, "failed to find admin pool: " + stmt.error().message);
    std::vector<std::string> ids;
    auto read_failure = [](const AppError& cause) {
        return make_app_error_owned(codes::kDb, "failed to read admin pool: " + cause.message);
    };
    if (auto bound = stmt->bind(1, SqlValue(connection_id)); !bound.ok()) return read_failure(bound.error());
    for (;;) {
        auto has_row = stmt->step();
        if (!has_row.ok()) return read_failure(has_row.error());
        if (!*has_row) return ids;
        auto id = sql_rows::text(*stmt, 0);
        if (!id.ok()) return read_failure(id.error());
        ids.push_back(std::move(id).value());
    }
}

Result<DataPoolRow> build_admin_pool(const AdminPoolEnv& env, const DbHandle& db,
                                     const std::string& connection_id) {
    QV_TRY_ASSIGN(std::vector<ExpandedSheet> sheets, read_admin_sheets(env.run));
    QV_TRY_ASSIGN(std::filesystem::path pools, env.pools_dir());
    if (auto failure = make_private_folder(pools))
        return make_app_error_owned(codes::kIo, "failed to create pools dir: " + *failure);

    std::vector<std::string> earlier_ids;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(earlier_ids, find_admin_pool_ids(guard, connection_id));
    }
    // The rebuilt pool keeps the id of the one it replaces, so what refers to it by id stays valid.
    const std::string pool_id = earlier_ids.empty() ? new_uuid_v4() : earlier_ids.front();
    const std::filesystem::path pool_file = pool_file_path(pools, pool_id);
    const std::filesystem::path built = pool_build_path(pool_file);

    const size_t object_count = sheets.size();
    auto table = run_pool_build_task(built, std::move(sheets), described_sheet_builder(env.describe));
    if (!table.ok()) {
        remove_pool_files(built);
        return std::move(table).error();
    }

    DataPoolRow row;
    row.id = pool_id;
    row.name = kAdminPoolName;
    row.table_name = std::move(table->table_name);
    row.source_file = "Salesforce · " + std::to_string(object_count) + " objects";
    row.row_count = static_cast<std::int64_t>(table->row_count);
    row.columns = std::move(table->columns);
    row.created_at = env.now();
    row.syncable = true;
    row.last_synced_at = row.created_at;
    row.auto_sync_minutes = 0;

    std::vector<std::string> locked = earlier_ids;
    locked.push_back(pool_id);
    PoolLock pool_locks = lock_pools(std::move(locked));
    // A new pool's file is first written when the build is swapped in.
    std::optional<PoolCreationNote> creation;
    if (earlier_ids.empty()) {
        auto noted = note_pool_creation(db, pool_id);
        if (!noted.ok()) {
            remove_pool_files(built);
            return std::move(noted).error();
        }
        creation.emplace(std::move(noted).value());
    }
    if (Status recorded = record_admin_pool(db, row, connection_id, earlier_ids, built, pool_file);
        !recorded.ok()) {
        remove_pool_files(built);
        return std::move(recorded).error();
    }
    std::vector<std::string> dropped;
    for (const std::string& id : earlier_ids) {
        if (id == pool_id) continue;
        remove_pool_files(pool_file_path(pools, id));
        dropped.push_back(id);
    }
    if (!dropped.empty()) clear_pool_notes(db, dropped);
    return row;
}

}  // namespace quorvel
