// The dashboard row: load, store, prune, the tile count and the save that keeps an unreadable text.
#include "dashboard/dashboard_store.h"

#include "core/clock.h"
#include "core/file_write.h"
#include "core/sql_rows.h"
#include "core/sqlite.h"
#include "diagnostics/diagnostics_log.h"

#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

namespace quorvel {

namespace {

constexpr std::string_view kSelectConfig = "SELECT config_json FROM dashboard_config WHERE id = 1";

AppError prefixed(const char* code, std::string_view prefix, const AppError& error) {
    return make_app_error_owned(code, std::string(prefix) + error.message);
}

Result<std::int64_t> upsert_config(sqlite3* db, std::string text, std::int64_t now) {
    return db_execute(db,
                      "INSERT INTO dashboard_config (id, config_json, updated_at) VALUES (1, ?1, ?2) "
                      "ON CONFLICT(id) DO UPDATE SET config_json = ?1, updated_at = ?2",
                      {std::move(text), now});
}

// The stored bytes of row 1 as they are (text or blob), or none without a row.
Result<std::optional<std::string>> stored_bytes(sqlite3* db) {
    std::optional<std::string> out;
    QV_TRY_STATUS(db_query(db, kSelectConfig, {}, [&](Statement& row) {
        SqlValue value = row.column_value(0);
        if (auto* text = std::get_if<std::string>(&value))
            out = std::move(*text);
        else if (auto* blob = std::get_if<SqlBlob>(&value))
            out = std::string(blob->begin(), blob->end());
        else
            out = std::string();
        return false;
    }));
    return out;
}

// Takes out the base metrics of gone pools, then the derived metrics that name a removed id, sweep after
// sweep; true when anything went (the empty sections then go too).
bool prune_config(DashboardConfig& config, const std::function<bool(const std::string&)>& gone) {
    std::set<std::string> removed;
    for (Section& section : config.sections) {
        std::vector<Metric> kept;
        for (Metric& metric : section.metrics) {
            const auto* base = std::get_if<BaseMetric>(&metric);
            if (base && gone(base->pool_id))
                removed.insert(base->id);
            else
                kept.push_back(std::move(metric));
        }
        section.metrics = std::move(kept);
    }
    if (removed.empty()) return false;
    for (bool productive = true; productive;) {
        productive = false;
        for (Section& section : config.sections) {
            std::vector<Metric> kept;
            for (Metric& metric : section.metrics) {
                const auto* derived = std::get_if<DerivedMetric>(&metric);
                if (derived && (removed.count(derived->left) || removed.count(derived->right))) {
                    if (removed.insert(derived->id).second) productive = true;
                } else {
                    kept.push_back(std::move(metric));
                }
            }
            section.metrics = std::move(kept);
        }
    }
    std::erase_if(config.sections, [](const Section& section) { return section.metrics.empty(); });
    return true;
}

}  // namespace

std::string unreadable_config_file_name(std::int64_t unix_seconds) {
    return "dashboard-config-unreadable-" + std::to_string(unix_seconds) + ".json";
}

Result<std::optional<DashboardConfig>> load_dashboard_config(sqlite3* db) {
    std::optional<std::string> text;
    std::optional<AppError> read_failure;
    QV_TRY_STATUS(db_query(db, kSelectConfig, {}, [&](Statement& row) {
        auto column = sql_rows::text(row, 0);
        if (column.ok())
            text = std::move(column).value();
        else
            read_failure = std::move(column).error();
        return false;
    }));
    if (read_failure) return *read_failure;
    if (!text) return std::optional<DashboardConfig>();
    auto config = parse_dashboard_config(*text);
    if (!config.ok()) return std::optional<DashboardConfig>();
    return std::optional<DashboardConfig>(std::move(config).value());
}

Result<std::int64_t> store_dashboard_config(sqlite3* db, const DashboardConfig& config) {
    QV_TRY_ASSIGN(std::string text, dashboard_config_text(config));
    return upsert_config(db, std::move(text), now_unix_seconds());
}

Status prune_dashboard_pools(sqlite3* db, const std::vector<std::string>& pool_ids) {
    const std::set<std::string> ids(pool_ids.begin(), pool_ids.end());
    if (ids.empty()) return ok_status();
    QV_TRY_ASSIGN(auto config, load_dashboard_config(db));
    if (!config) return ok_status();
    if (!prune_config(*config, [&ids](const std::string& id) { return ids.count(id) != 0; }))
        return ok_status();
    QV_TRY_STATUS(store_dashboard_config(db, *config));
    return ok_status();
}

Result<DashboardConfig> load_pruned_dashboard_config(const DbHandle& db) {
    constexpr std::string_view kPrefix = "couldn't read your dashboard settings: ";
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    auto loaded = load_dashboard_config(guard);
    if (!loaded.ok()) return prefixed(codes::kDb, kPrefix, loaded.error());
    if (!loaded.value()) return DashboardConfig{};
    DashboardConfig config = std::move(*loaded.value());

    std::set<std::string> live;
    Status listed = db_query(guard, "SELECT id FROM data_pools", {},
                             [&](Statement& row) { live.insert(row.column_text(0)); });
    if (!listed.ok()) return prefixed(codes::kDb, kPrefix, listed.error());
    if (prune_config(config, [&live](const std::string& id) { return live.count(id) == 0; })) {
        auto stored = store_dashboard_config(guard, config);
        if (!stored.ok()) return prefixed(codes::kDb, kPrefix, stored.error());
    }
    return config;
}

Status save_dashboard_config(const DbHandle& db, const DashboardConfig& config,
                             const std::optional<std::filesystem::path>& data_dir) {
    constexpr std::string_view kPrefix = "couldn't save the dashboard: ";
    auto text = dashboard_config_text(config);
    if (!text.ok()) return prefixed(codes::kDb, kPrefix, text.error());

    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    // A text the reader refuses is the user's work all the same: it is kept before it is replaced.
    auto former = stored_bytes(guard);
    if (!former.ok()) return prefixed(codes::kDb, kPrefix, former.error());
    const std::int64_t now = now_unix_seconds();
    if (former.value() && !parse_dashboard_config(*former.value()).ok()) {
        if (!data_dir)
            return make_app_error(codes::kIo,
                                  "couldn't save the dashboard: the stored settings could not be read and "
                                  "no copy of them could be kept (app data dir unavailable)");
        const std::filesystem::path copy = *data_dir / unreadable_config_file_name(now);
        if (auto failure = write_file_atomically(copy, *former.value()))
            return make_app_error_owned(codes::kIo,
                                        "couldn't save the dashboard: the stored settings could not be read "
                                        "and no copy of them could be kept: " +
                                            *failure);
        append_diagnostics_line("WARN", "dashboard: the stored settings could not be read; kept them in " +
                                            copy.string() + " before saving new ones");
    }
    auto stored = upsert_config(guard, std::move(text).value(), now);
    if (!stored.ok()) return prefixed(codes::kDb, kPrefix, stored.error());
    return ok_status();
}

Result<std::uint64_t> dashboard_tiles_for_pool(const DbHandle& db, const std::string& pool_id) {
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(auto config, load_dashboard_config(guard));
    if (!config) return std::uint64_t{0};
    std::uint64_t count = 0;
    for (const Section& section : config->sections)
        for (const Metric& metric : section.metrics)
            if (const auto* base = std::get_if<BaseMetric>(&metric); base && base->pool_id == pool_id)
                ++count;
    return count;
}

}  // namespace quorvel
