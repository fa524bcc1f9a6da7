// Demo connection seeding.
#include "commands/demo_seed.h"

#include "core/clock.h"
#include "core/runtime.h"
#include "core/sqlite.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_registry.h"
#include "salesforce/demo.h"
#include "salesforce/demo_hooks.h"

#include <cstdio>
#include <mutex>
#include <system_error>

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
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_STATUS(db_execute(
            guard,
            "INSERT OR IGNORE INTO connections (id, name, type, instance_url, client_id, status, "
            "created_at, updated_at) VALUES (?1, 'Sample Data', 'salesforce', 'demo://sample', '', "
            "'connected', ?2, ?2)",
            {std::string(demo_hooks::kDemoConnectionId), now}));
    }

    std::lock_guard seeding(seed_mutex());
    if (pools.ok()) {
        std::error_code ignored;  // a folder that cannot be made shows up as the pool writer's failure
        std::filesystem::create_directories(pools.value(), ignored);
    }
    std::vector<AppError> failures;
    for (const auto& spec : demo_pool_specs()) {
        Status outcome = [&]() -> Status {
            QV_TRY_ASSIGN(bool exists, sample_pool_exists(db, spec));
            if (exists) return ok_status();
            if (!pools.ok()) return pools.error();
            return build_sample_pool(db, pools.value(), spec, writer);
        }();
        if (outcome.ok()) continue;
        AppError failure = make_app_error_owned(
            outcome.error().code, "demo pool seed '" + spec.name + "' failed: " + outcome.error().message);
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        failures.push_back(std::move(failure));
    }
    if (!failures.empty()) {
        AppError combined = failures.front();
        for (size_t i = 1; i < failures.size(); ++i)
            combined.message += "; " + failures[i].message;
        return combined;
    }
    return demo_connection_row(now);
}

}  // namespace quorvel::demo
