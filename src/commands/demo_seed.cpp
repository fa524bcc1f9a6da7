// Demo connection seeding.
#include "commands/demo_seed.h"

#include "core/clock.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/sql_transaction.h"
#include "core/sqlite.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "salesforce/demo.h"
#include "salesforce/demo_hooks.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvel::demo {

namespace {

constexpr const char* kSourceFile = "Sample data";

// Serialises the look-up and build of missing sample pools, so that two calls at the same time never
// both build the same pool.
std::mutex& seed_mutex() {
    static std::mutex mutex;
    return mutex;
}

nlohmann::ordered_json demo_connection_row(std::int64_t now) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["id"] = demo_hooks::kDemoConnectionId;
    row["name"] = "Sample Data";
    row["type"] = "salesforce";
    row["instance_url"] = "demo://sample";
    row["client_id"] = "";
    row["username"] = nullptr;
    row["status"] = "connected";
    row["created_at"] = now;
    row["updated_at"] = now;
    row["last_tested"] = now;
    return row;
}

Result<bool> sample_pool_exists(const DbHandle& db, const DemoPoolSpec& spec) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    bool found = false;
    QV_TRY_STATUS(
        db_query(guard,
                 "SELECT 1 FROM data_pools WHERE connection_id = ?1 AND soql = ?2 AND source_file = ?3 "
                 "LIMIT 1",
                 {std::string(demo_hooks::kDemoConnectionId), spec.soql, std::string(kSourceFile)},
                 [&](Statement&) { found = true; }));
    return found;
}

PoolRows rows_for(const std::vector<RecordJson>& records, const std::vector<std::string>& columns) {
    PoolRows rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
        std::vector<std::string> row;
        row.reserve(columns.size());
        for (const auto& column : columns) {
            std::string cell;
            if (record.is_object()) {
                auto it = record.find(column);
                if (it != record.end()) cell = json_value_text(*it);
            }
            row.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Status build_sample_pool(const DbHandle& db, const std::filesystem::path& pools, const DemoPoolSpec& spec,
                         const PoolWriter& writer) {
    QV_TRY_ASSIGN(SoqlResult result, demo_hooks::run_soql(spec.soql));
    PoolRows rows = rows_for(result.records, spec.columns);
    const std::string pool_id = new_uuid_v4();
    const std::filesystem::path file = pool_file_path(pools, pool_id);
    // Held from the first write of the file until its row is in, as by every build.
    PoolLock pool_lock = lock_pool(pool_id);
    QV_TRY_ASSIGN(PoolCreationNote creation, note_pool_creation(db, pool_id));

    Result<BuiltPoolTable> built = Runtime::instance().run_blocking<BuiltPoolTable>(
        "demo pool seed", codes::kDb, [&]() -> Result<BuiltPoolTable> {
            if (writer) return writer(file, spec.name, spec.columns, std::move(rows));
            return materialise_pool_table(file, spec.name, spec.columns, std::move(rows));
        });
    if (!built.ok()) {
        remove_pool_files(file);  // a later call builds the pool again under a new id
        return std::move(built).error();
    }

    std::string columns_json = "[]";
    try {
        columns_json = nlohmann::json(built->columns).dump();
    } catch (const std::exception&) {
    }
    const std::int64_t created_at = now_unix_seconds();
    Status inserted = [&]() -> Status {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(
            db_execute(guard,
                       "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, "
                       "created_at, soql, connection_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                       {pool_id, spec.name, built->table_name, std::string(kSourceFile),
                        static_cast<std::int64_t>(built->row_count), columns_json, created_at, spec.soql,
                        std::string(demo_hooks::kDemoConnectionId)}));
        return ok_status();
    }();
    if (!inserted.ok()) remove_pool_files(file);
    return inserted;
}

// The sample pools the demo row is still owed, as a JSON list of pool names in app_config. The call that
// inserts the row owes both; each pool leaves the list once built, so a pool that failed is built by a
// later call while a pool the user removed afterwards is never brought back.
constexpr const char* kOwedPoolsKey = "demo.sample_pools_owed";

Result<std::vector<std::string>> owed_pools(sqlite3* db) {
    std::optional<std::string> text;
    QV_TRY_STATUS(db_query(db, "SELECT value FROM app_config WHERE key = ?1", {std::string(kOwedPoolsKey)},
                           [&](Statement& row) {
                               text = row.column_text(0);
                               return false;
                           }));
    std::vector<std::string> names;
    if (!text) return names;
    const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) return names;
    for (const auto& name : list)
        if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

Status store_owed_pools(sqlite3* db, const std::vector<std::string>& names) {
    if (names.empty()) {
        QV_TRY_STATUS(db_execute(db, "DELETE FROM app_config WHERE key = ?1", {std::string(kOwedPoolsKey)}));
        return ok_status();
    }
    QV_TRY_STATUS(db_execute(db, "INSERT OR REPLACE INTO app_config (key, value) VALUES (?1, ?2)",
                             {std::string(kOwedPoolsKey), nlohmann::json(names).dump()}));
    return ok_status();
}

// The demo ConnectionRow followed by "sample_pools": the pools this call built and those it could not.
nlohmann::ordered_json seed_answer(std::int64_t now, const std::vector<std::string>& made,
                                   const std::vector<std::pair<std::string, std::string>>& failed) {
    nlohmann::ordered_json answer = demo_connection_row(now);
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const auto& [name, message] : failed)
        failures.push_back({{"name", name}, {"message", message}});
    answer["sample_pools"] = {{"made", made}, {"failed", std::move(failures)}};
    return answer;
}

// Builds the sample pools the demo row is still owed and records those still owed after.
Result<nlohmann::ordered_json> build_owed_pools(const DbHandle& db,
                                                const Result<std::filesystem::path>& pools,
                                                const PoolWriter& writer, std::int64_t now) {
    std::vector<std::string> owed;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(owed, owed_pools(guard));
    }
    if (owed.empty()) return seed_answer(now, {}, {});
    // A folder that cannot be made shows up as the pool writer's failure.
    if (pools.ok()) (void)make_private_folder(pools.value());
    std::vector<std::string> made, still_owed;
    std::vector<std::pair<std::string, std::string>> failed;
    for (const auto& spec : demo_pool_specs()) {
        if (std::find(owed.begin(), owed.end(), spec.name) == owed.end()) continue;
        Status outcome = [&]() -> Status {
            // Built by a call whose list could not be updated afterwards: it is not built twice.
            QV_TRY_ASSIGN(bool exists, sample_pool_exists(db, spec));
            if (exists) return ok_status();
            if (!pools.ok()) return pools.error();
            QV_TRY_STATUS(build_sample_pool(db, pools.value(), spec, writer));
            made.push_back(spec.name);
            return ok_status();
        }();
        if (outcome.ok()) continue;
        std::fprintf(stderr, "demo pool seed '%s' failed: %s\n", spec.name.c_str(),
                     outcome.error().message.c_str());
        failed.emplace_back(spec.name, outcome.error().message);
        still_owed.push_back(spec.name);
    }
    // What was made stands even when the list cannot be brought up to date: a later call finds those
    // pools in data_pools and does not build them again.
    Status recorded = [&]() -> Status {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        return store_owed_pools(guard, still_owed);
    }();
    if (!recorded.ok())
        std::fprintf(stderr, "demo pool seed: the pools still to build were not recorded: %s\n",
                     recorded.error().message.c_str());
    return seed_answer(now, made, failed);
}

}  // namespace

const std::vector<DemoPoolSpec>& demo_pool_specs() {
    static const std::vector<DemoPoolSpec> specs = {
        {"Sample - Accounts",
         "SELECT Id, Name, Industry, Type, AnnualRevenue, NumberOfEmployees, BillingCity, BillingState FROM "
         "Account",
         {"Id", "Name", "Industry", "Type", "AnnualRevenue", "NumberOfEmployees", "BillingCity",
          "BillingState"}},
        {"Sample - Opportunities",
         "SELECT Id, Name, StageName, Amount, CloseDate, Probability, Type FROM Opportunity",
         {"Id", "Name", "StageName", "Amount", "CloseDate", "Probability", "Type"}},
    };
    return specs;
}

Result<nlohmann::ordered_json> seed_demo_connection(const DbHandle& db,
                                                    const Result<std::filesystem::path>& pools,
                                                    const PoolWriter& writer) {
    const std::int64_t now = now_unix_seconds();
    bool inserted_row = false;
    {
        // The row and the list of pools it is owed go in together, so a call that finds the row also
        // finds what is still to be built for it.
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(DeferredTransaction transaction, DeferredTransaction::begin(guard));
        QV_TRY_ASSIGN(
            std::int64_t inserted,
            db_execute(guard,
                       "INSERT OR IGNORE INTO connections (id, name, type, instance_url, client_id, "
                       "status, created_at, updated_at) VALUES (?1, 'Sample Data', 'salesforce', "
                       "'demo://sample', '', 'connected', ?2, ?2)",
                       {std::string(demo_hooks::kDemoConnectionId), now}));
        if (inserted > 0) {
            inserted_row = true;
            std::vector<std::string> all;
            for (const auto& spec : demo_pool_specs())
                all.push_back(spec.name);
            QV_TRY_STATUS(store_owed_pools(guard, all));
        }
        QV_TRY_STATUS(transaction.commit());
    }

    std::lock_guard seeding(seed_mutex());
    Result<nlohmann::ordered_json> answer = build_owed_pools(db, pools, writer, now);
    if (!inserted_row) return answer;
    // The row this call added stays only with a pool to show for it: a demo that loaded nothing is taken
    // out again, so that the user is told and can try once more.
    std::optional<AppError> failure;
    if (!answer.ok()) {
        failure = answer.error();
    } else if (answer.value()["sample_pools"]["made"].empty() &&
               !answer.value()["sample_pools"]["failed"].empty()) {
        std::string message = "The sample data could not be loaded:";
        for (const auto& f : answer.value()["sample_pools"]["failed"])
            message += " " + f["name"].get<std::string>() + ": " + f["message"].get<std::string>() + ";";
        message.pop_back();
        failure = make_app_error_owned(codes::kIo, std::move(message));
    }
    if (!failure) return answer;
    Status undone = [&]() -> Status {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(DeferredTransaction transaction, DeferredTransaction::begin(guard));
        QV_TRY_STATUS(db_execute(guard, "DELETE FROM connections WHERE id = ?1",
                                 {std::string(demo_hooks::kDemoConnectionId)}));
        QV_TRY_STATUS(store_owed_pools(guard, {}));
        return transaction.commit();
    }();
    if (!undone.ok())
        std::fprintf(stderr, "demo seed: the sample connection could not be taken out again: %s\n",
                     undone.error().message.c_str());
    return *failure;
}

}  // namespace quorvel::demo
