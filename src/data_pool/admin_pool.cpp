// The admin pool: its objects and queries, the lookup of a connection's pool, and the rebuild that
// replaces it whole.
#include "data_pool/admin_pool.h"

#include "admin/org_refusal.h"
#include "core/ascii_case.h"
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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace quorvel {

namespace {

AppError no_admin_data() {
    return make_app_error(codes::kValidation,
                          "couldn't fetch any admin data from this org - check the connection");
}

// The describes read while choosing the fields, kept for the builder's typing so no object is described
// twice (each describe spends one of the org's daily API requests).
using DescribeCache = std::map<std::string, Result<DescribeResponse>>;

// The listed fields that the describe shows the user: a field hidden by field-level security is absent
// from it, and a query naming it would fail for the whole object.
std::vector<std::string> visible_fields(const AdminPoolObject& object, const DescribeResponse& describe,
                                        std::vector<AdminLeftOut>& left_out) {
    // The system fields every record carries, which field-level security cannot hide.
    std::set<std::string> described = {
        "id", "createddate", "createdbyid", "lastmodifieddate", "lastmodifiedbyid", "systemmodstamp"};
    for (const SObjectField& field : describe.fields)
        described.insert(ascii_lowered(field.name));
    std::vector<std::string> visible;
    for (const std::string& field : object.fields) {
        if (described.count(ascii_lowered(field))) {
            visible.push_back(field);
        } else {
            left_out.push_back({object.object_name, field, kHiddenFieldReason});
        }
    }
    return visible;
}

// A failure that ends the reading (see build_admin_pool), or none when the object is only left out.
std::optional<AppError> reading_failure(const AppError& error, const std::vector<ExpandedSheet>& sheets) {
    if (error.code == codes::kSessionExpired) {
        if (sheets.empty()) return no_admin_data();
        return error;
    }
    // The daily limit, an outage or a request without an answer says nothing about the object: a
    // snapshot without it would pass for the org's data.
    if (!is_query_refusal(error)) return error;
    return std::nullopt;
}

// The objects that could be read, as sheets without a parent, and what was left out with its reason.
Result<std::vector<ExpandedSheet>> read_admin_sheets(const AdminPoolEnv& env, DescribeCache& describes,
                                                     std::vector<AdminLeftOut>& left_out) {
    std::vector<ExpandedSheet> sheets;
    for (const AdminPoolObject& listed : admin_pool_objects()) {
        AdminPoolObject object = listed;
        if (env.describe) {
            auto described = describes.emplace(object.object_name, env.describe(object.object_name)).first;
            const Result<DescribeResponse>& describe = described->second;
            if (describe.ok()) {
                object.fields = visible_fields(listed, *describe, left_out);
                if (object.fields.empty()) continue;
            } else if (auto failure = reading_failure(describe.error(), sheets)) {
                return *failure;
            }
            // A describe the org refused leaves the listed fields to the query, whose answer (with its
            // status) tells whether the org refuses the object or could not answer at all.
        }
        auto result = env.run(admin_object_soql(object));
        if (!result.ok()) {
            if (auto failure = reading_failure(result.error(), sheets)) return *failure;
            left_out.push_back({object.object_name, std::nullopt, result.error().message});
            continue;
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

nlohmann::ordered_json admin_pool_build_to_json(const AdminPoolBuild& build) {
    nlohmann::ordered_json out = data_pool_row_to_json(build.row);
    nlohmann::ordered_json left_out = nlohmann::ordered_json::array();
    for (const AdminLeftOut& item : build.left_out) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["object"] = item.object_name;
        entry["field"] = item.field ? nlohmann::ordered_json(*item.field) : nlohmann::ordered_json(nullptr);
        entry["reason"] = item.reason;
        left_out.push_back(std::move(entry));
    }
    out["left_out"] = std::move(left_out);
    return out;
}

Result<AdminPoolBuild> build_admin_pool(const AdminPoolEnv& env, const DbHandle& db,
                                        const std::string& connection_id) {
    auto describes = std::make_shared<DescribeCache>();
    std::vector<AdminLeftOut> left_out;
    QV_TRY_ASSIGN(std::vector<ExpandedSheet> sheets, read_admin_sheets(env, *describes, left_out));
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
    PoolDescribe describe;
    if (env.describe) {
        describe = [describes, fetch = env.describe](const std::string& object_name) {
            auto known = describes->find(object_name);
            if (known != describes->end()) return known->second;
            return fetch(object_name);
        };
    }
    auto table = run_pool_build_task(built, std::move(sheets), described_sheet_builder(std::move(describe)));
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
    return AdminPoolBuild{std::move(row), std::move(left_out)};
}

}  // namespace quorvel
