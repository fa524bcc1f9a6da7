// The pool rows under the database lock, then each pool's schema on the blocking pool.
#include "dashboard/field_listing.h"

#include "core/runtime.h"
#include "core/sql_rows.h"
#include "data_pool/inspection.h"
#include "data_pool/pool_paths.h"

#include <utility>

namespace quorvel {

Result<std::vector<PoolFields>> list_pool_fields(
    const DbHandle& db, const std::function<Result<std::filesystem::path>()>& pools_dir) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        auto listed = sql_rows::collect<std::pair<std::string, std::string>>(
            guard, "SELECT id, name FROM data_pools ORDER BY created_at DESC", {},
            [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
                QV_TRY_ASSIGN(std::string id, sql_rows::text(row, 0));
                QV_TRY_ASSIGN(std::string name, sql_rows::text(row, 1));
                return std::make_pair(std::move(id), std::move(name));
            });
        if (!listed.ok())
            return make_app_error_owned(codes::kDb, "failed to list pools: " + listed.error().message);
        rows = std::move(listed).value();
    }
    QV_TRY_ASSIGN(std::filesystem::path pools, pools_dir());
    return Runtime::instance().run_blocking<std::vector<PoolFields>>(
        "field listing", codes::kDb, [rows = std::move(rows), pools]() -> Result<std::vector<PoolFields>> {
            std::vector<PoolFields> out;
            for (const auto& [id, name] : rows) {
                std::error_code ec;
                const std::filesystem::path file = pool_file_path(pools, id);
                // A pool whose file is gone is passed over without trying to open it.
                if (!check_pool_id(id).ok() || !std::filesystem::is_regular_file(file, ec)) continue;
                auto tables = list_pool_tables(file);
                if (!tables.ok()) continue;
                out.push_back({id, name, std::move(tables).value()});
            }
            return out;
        });
}

nlohmann::ordered_json pool_fields_to_json(const std::vector<PoolFields>& pools) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const PoolFields& pool : pools) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["pool_id"] = pool.pool_id;
        item["pool_name"] = pool.pool_name;
        item["tables"] = pool_schema_to_json(pool.tables)["tables"];
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quorvel
