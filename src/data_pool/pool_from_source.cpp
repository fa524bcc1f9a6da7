// Pools from query results and from related-object views.
#include "data_pool/pool_from_source.h"

#include "core/clock.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/user_names.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "data_pool/sheet_pool_build.h"
#include "data_pool/view_queries.h"

#include <system_error>

namespace quorvel {

namespace {

// The pools folder, created with its parents.
Result<std::filesystem::path> ensure_pools_dir(const PoolSourceEnv& env) {
    QV_TRY_ASSIGN(std::filesystem::path pools, env.pools_dir());
    if (auto failure = make_private_folder(pools))
        return make_app_error_owned(codes::kIo, "failed to create pools dir: " + *failure);
    return pools;
}

std::string columns_json_text(const std::vector<std::string>& columns) {
    try {
        return nlohmann::json(columns).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

Status insert_pool_row(const DbHandle& db, const std::string& sql, const std::vector<SqlValue>& params) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto inserted = db_execute(guard, sql, params);
    if (!inserted.ok())
        return make_app_error_owned(codes::kDb, "failed to save pool: " + inserted.error().message);
    return ok_status();
}

// Removes the files of a creation that failed after its build began: no row will ever name them.
template <typename T>
Result<T> removing_files_on_failure(const std::filesystem::path& file, Result<T> outcome) {
    if (!outcome.ok()) remove_pool_files(file);
    return outcome;
}

}  // namespace

std::string view_pool_source_label(size_t sheet_count) {
    return "Salesforce \xC2\xB7 " + std::to_string(sheet_count) + " objects";
}

Result<DataPoolRow> create_data_pool_from_results(const PoolSourceEnv& env, const DbHandle& db,
                                                  ResultsPoolRequest request) {
    if (request.rows.empty())
        return make_app_error(codes::kValidation, "no rows to save - run a query first");
    QV_TRY_STATUS(check_user_name("Data pool name", request.name));
    // Before any file or task: too wide a table is refused however few its rows.
    QV_TRY_STATUS(check_pool_column_count(request.columns.size()));
    const std::string id = new_uuid_v4();
    QV_TRY_ASSIGN(std::filesystem::path pools, ensure_pools_dir(env));
    const std::filesystem::path file = pool_file_path(pools, id);
    // Held from the first write of the file until its row is in, as by every build.
    PoolLock pool_lock = lock_pool(id);
    QV_TRY_ASSIGN(PoolCreationNote creation, note_pool_creation(db, id));

    Result<BuiltPoolTable> built = Runtime::instance().run_blocking<BuiltPoolTable>(
        "import", codes::kInference, [&]() -> Result<BuiltPoolTable> {
            return materialise_pool_table(file, request.name, std::move(request.columns),
                                          std::move(request.rows));
        });
    QV_TRY_ASSIGN(BuiltPoolTable table, removing_files_on_failure(file, std::move(built)));

    DataPoolRow row;
    row.id = id;
    row.name = request.name;
    row.table_name = table.table_name;
    row.source_file = "Salesforce query";
    row.row_count = static_cast<std::int64_t>(table.row_count);
    row.columns = table.columns;
    row.created_at = now_unix_seconds();
    row.syncable = request.soql.has_value() && request.connection_id.has_value();

    Status stored = insert_pool_row(
        db,
        "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
        "soql, "
        "connection_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {SqlValue(row.id), SqlValue(row.name), SqlValue(row.table_name), SqlValue(*row.source_file),
         SqlValue(row.row_count), SqlValue(columns_json_text(row.columns)), SqlValue(row.created_at),
         sql_text_or_null(request.soql), sql_text_or_null(request.connection_id)});
    QV_TRY_STATUS(removing_files_on_failure(file, std::move(stored)));
    return row;
}

Result<DataPoolRow> create_relational_data_pool(const PoolSourceEnv& env, const DbHandle& db,
                                                const std::string& connection_id, const std::string& name,
                                                const ViewDefinition& definition) {
    QV_TRY_STATUS(check_user_name("Data pool name", name));
    const std::string id = new_uuid_v4();
    QV_TRY_ASSIGN(std::filesystem::path pools, ensure_pools_dir(env));
    const std::filesystem::path file = pool_file_path(pools, id);

    SoqlPagesRunner pages;
    if (env.run_soql_pages) {
        pages = [&](const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
            return env.run_soql_pages(connection_id, soql, sink, check_total);
        };
    }
    SoqlPagesRunner run =
        pool_view_runner(definition, kPoolMaxAnchors, std::move(pages),
                         [&](const std::string& soql) { return env.run_soql(connection_id, soql); });
    QV_TRY_ASSIGN(std::vector<ExpandedSheet> sheets,
                  expand_view_pages(run, definition, kPoolMaxAnchors, kPoolMaxRows));
    const size_t sheet_count = sheets.size();

    std::string view_json;
    try {
        view_json = view_definition_to_json(definition).dump();
    } catch (const nlohmann::json::exception& e) {
        return make_app_error_owned(codes::kDb, std::string("failed to store view definition: ") + e.what());
    }

    PoolLock pool_lock = lock_pool(id);
    QV_TRY_ASSIGN(PoolCreationNote creation, note_pool_creation(db, id));
    PoolDescribe describe;
    if (env.describe) {
        describe = [describe = env.describe, connection_id](const std::string& object_name) {
            return describe(connection_id, object_name);
        };
    }
    QV_TRY_ASSIGN(
        RebuiltPoolTable built,
        removing_files_on_failure(file, run_pool_build_task(file, std::move(sheets),
                                                            described_sheet_builder(std::move(describe)))));

    DataPoolRow row;
    row.id = id;
    row.name = name;
    row.table_name = built.table_name;
    row.source_file = view_pool_source_label(sheet_count);
    row.row_count = static_cast<std::int64_t>(built.row_count);
    row.columns = built.columns;
    row.created_at = now_unix_seconds();
    row.syncable = true;
    row.last_synced_at = row.created_at;

    Status stored = insert_pool_row(
        db,
        "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
        "connection_id, view_json, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {SqlValue(row.id), SqlValue(row.name), SqlValue(row.table_name), SqlValue(*row.source_file),
         SqlValue(row.row_count), SqlValue(columns_json_text(row.columns)), SqlValue(row.created_at),
         SqlValue(connection_id), SqlValue(view_json), SqlValue(*row.last_synced_at)});
    QV_TRY_STATUS(removing_files_on_failure(file, std::move(stored)));
    return row;
}

}  // namespace quorvel
