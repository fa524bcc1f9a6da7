// The dashboard document's one row in the application database (`dashboard_config`, id 1): reading it,
// writing it, and pruning the metrics of pools that are gone (a base metric of a gone pool, then every
// derived metric that names a removed metric, then the sections left empty). A stored text the reader
// refuses reads as no document and is never rewritten by pruning; before a save replaces it, it is
// copied to "dashboard-config-unreadable-{unix seconds}.json" in the data folder.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "dashboard/dashboard_config.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The stored document; none when there is no row or its text does not read (the complaint is
// dropped). A database failure (DB_ERROR with SQLite's text) is passed on unworded.
Result<std::optional<DashboardConfig>> load_dashboard_config(sqlite3* db);

// Upserts row 1 with the written form and the current Unix seconds; the changed-row count.
Result<std::int64_t> store_dashboard_config(sqlite3* db, const DashboardConfig& config);

// Drops what reads the given pools (being deleted) from the stored document and writes it back, only
// when something was removed. No document, or an empty list: nothing happens. Called with the database
// lock held; a database failure is returned as it is.
Status prune_dashboard_pools(sqlite3* db, const std::vector<std::string>& pool_ids);

// The document as the dashboard shows it: pruned of the pools that have no `data_pools` row (of any
// kind), the pruned form stored. No document: no sections. DB_ERROR "DB lock poisoned", or "couldn't
// read your dashboard settings: {}".
Result<DashboardConfig> load_pruned_dashboard_config(const DbHandle& db);

// Replaces the stored document ("couldn't save the dashboard: {}", DB_ERROR). A stored text that does
// not read is first copied into `data_dir`; when that copy cannot be made the save fails with IO_ERROR
// and the stored text stays.
Status save_dashboard_config(const DbHandle& db, const DashboardConfig& config,
                             const std::optional<std::filesystem::path>& data_dir);

// How many base metrics read `pool_id` (byte for byte); 0 without a document. A database failure is
// DB_ERROR with its own text.
Result<std::uint64_t> dashboard_tiles_for_pool(const DbHandle& db, const std::string& pool_id);

// The copy's file name for a given time.
std::string unreadable_config_file_name(std::int64_t unix_seconds);

}  // namespace quorvel
