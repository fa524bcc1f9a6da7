// Refreshing a pool from where its data came from (a connection plus a stored SOQL query or view), on
// demand and on a schedule. A sync builds into a new file beside the pool file and swaps it in only once
// the build succeeded, under the pool's lock and only while the pool's row still exists, so a failed sync
// keeps the old data and a sync that races a delete brings no file back.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "data_pool/pool_registry.h"
#include "data_pool/pool_table_builder.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kPoolSyncedEvent = "data_pool:synced";

// What a sync reaches besides the application database.
struct PoolSyncEnv {
    SalesforceEnv salesforce;
    std::function<Result<std::filesystem::path>()> pools_dir;
    std::function<std::int64_t()> now;  // Unix seconds: the sync time, and the loop's due test
};

// The default Salesforce environment (announcing a lapsed session to `app`), the pools folder of the
// application data folder and the system clock.
PoolSyncEnv default_pool_sync_env(const AppHandle& app);

// Rebuilds the pool from its view (when one is stored, even beside a query) or its query, then stores the
// new row count, columns and sync time. A query's pages are written as they arrive (SoqlPoolTable): its
// columns in the query's order, typed by the object's describe, nulls as NULL. Fails with DB_ERROR "pool not
// found: {}" (also when the row is deleted while the sync runs), VALIDATION_ERROR "this pool isn't linked to
// an org, so it can't be synced" / "this pool isn't linked to a query, so it can't be synced", DB_ERROR
// "pool's view definition is unreadable: {}", INFERENCE_ERROR "sync rebuild task failed: {}" / "pool build
// task failed: {}", IO_ERROR "failed to replace pool file: {}", DB_ERROR "failed to update pool: {}"; the
// errors of Salesforce, the view expansion and the builders pass through. After any failure the pool file and
// row are as they were, but for a commit that fails once the new file is in place.
Result<DataPoolRow> resync_data_pool(const PoolSyncEnv& env, const DbHandle& db, const std::string& pool_id);
Result<DataPoolRow> resync_data_pool(const AppHandle& app, const DbHandle& db, const std::string& pool_id);

// The pools due at `now`: an interval above 0, a connection, a query or a view, and never synced or
// synced at least the interval ago. Any failure, a poisoned lock included, gives fewer ids, never an error.
std::vector<std::string> due_pool_ids(const DbHandle& db, std::int64_t now);

// One pass: every due pool synced in turn; "data_pool:synced" with the id after each success, the line
// "[auto-sync] pool {id} failed: [CODE] message" on standard error after each failure.
void run_auto_sync_pass(const AppHandle& app, const DbHandle& db, const PoolSyncEnv& env);

// The loop's pace: it waits `wait` before each pass, so a pass begins `wait` after the previous ended.
struct AutoSyncTiming {
    std::chrono::milliseconds wait{std::chrono::seconds(60)};
    // Waits the given time; false ends the loop (the application's wait never does).
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// The auto-sync loop: wait, look up the registered database handle, run a pass, again. A pass without a
// registered handle syncs nothing. It returns only when `timing.sleep` says so.
void run_pool_auto_sync(const AppHandle& app, const PoolSyncEnv& env, const AutoSyncTiming& timing);

// Starts the application's loop (60 s, the system clock, the default environment) on a thread of its own:
// it waits most of its life and must not hold one of the runtime's workers while it does. The thread holds
// the application's states and event sink only weakly and ends once they are gone, which for the
// application is at the end of the process.
void spawn_pool_auto_sync(const AppHandle& app);

}  // namespace quorvel
