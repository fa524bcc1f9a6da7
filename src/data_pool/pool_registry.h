// The register of data pools: the `data_pools` rows as the page receives them, and the commands that
// keep it (list, rename, auto-sync interval, delete with its chat threads, dashboard metrics and files).
// Every failure is an AppError: DB_ERROR with SQLite's text behind the step's prefix, "DB lock poisoned"
// from the database lock, VALIDATION_ERROR for a bad name or pool id.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A pool as the page sees it; soql, connection_id, view_json and kind never leave the back end.
struct DataPoolRow {
    std::string id;
    std::string name;
    std::string table_name;
    std::optional<std::string> source_file;
    std::int64_t row_count = 0;
    std::vector<std::string> columns;
    std::int64_t created_at = 0;
    bool syncable = false;  // a connection and a stored query or view to rebuild from
    std::optional<std::int64_t> last_synced_at;
    std::int64_t auto_sync_minutes = 0;
};

// The ten members in order; absent optionals are written as null.
nlohmann::ordered_json data_pool_row_to_json(const DataPoolRow& row);

// columns_json read as a JSON array of texts (white space around it allowed); anything else is no
// columns at all, so one damaged row never hides the whole list.
std::vector<std::string> parse_pool_columns(std::string_view columns_json);

// The 'sales' pools, newest first ("failed to list pools: {}", "failed to read pools: {}").
Result<std::vector<DataPoolRow>> list_data_pools(const DbHandle& db);

// The page's rows of the pools "SELECT <columns> `rest`" picks (rest: FROM data_pools WHERE ...), in its
// order; a failure is SQLite's, unprefixed.
Result<std::vector<DataPoolRow>> select_data_pool_rows(sqlite3* db, std::string_view rest,
                                                       const std::vector<SqlValue>& params);

// Stores the name trimmed of Unicode white space ("a data pool needs a name" when nothing is left;
// "failed to rename pool: {}"). NOT_FOUND when no pool has the id.
Status rename_data_pool(const DbHandle& db, const std::string& pool_id, std::string_view name);

// The intervals auto-sync takes, besides 0 (off).
inline constexpr std::int64_t kAutoSyncShortestMinutes = 5;
inline constexpr std::int64_t kAutoSyncLongestMinutes = 7 * 24 * 60;

// Stores the interval: 0 (off) for any pool; otherwise VALIDATION_ERROR outside 5 to 10,080 minutes, or for
// a pool that cannot sync (no connection with a query or view), NOT_FOUND for no such pool ("failed to
// update auto-sync: {}" when the database fails).
Status set_data_pool_auto_sync(const DbHandle& db, const std::string& pool_id, std::int64_t minutes);

// What a delete reaches besides the database.
struct PoolDeleteEnv {
    std::function<Result<std::filesystem::path>()> pools_dir;
    // Lets the dashboards drop the metrics that read the pool; its failure is ignored.
    std::function<Status(sqlite3*, const std::vector<std::string>&)> prune_dashboard_pools;
};

// Refuses a bad id before anything runs and resolves the pools folder (its IO_ERROR), then under the
// pool's lock, in one transaction: deletes the row ("failed to delete pool: {}"), the chat threads whose
// pool_ids array holds the id as an element, the dashboard metrics of the pool (their failures ignored),
// and the pool file with its write-ahead log. A file that stays (IO_ERROR "failed to delete pool file:
// {name}: {reason}") rolls the rest back, so the pool keeps its row.
Status delete_data_pool(const PoolDeleteEnv& env, const DbHandle& db, const std::string& pool_id);

// The register's notes about pool files that no data_pools row names (the table pool_file_notes): a
// creation under way, from before the first write of its file until its row is in, and a delete whose
// rows are gone while its files may still be there. The start-up sweep (pool_sweep.h) removes a pool
// file that no row names only when one of these notes says it is the application's own leftover.
// The note of one creation; clears it when destroyed, by which time the row is in or the failed build's
// files are gone. Made under the pool's lock, and destroyed while it is still held and the database
// lock is not.
class PoolCreationNote {
  public:
    PoolCreationNote(PoolCreationNote&& other) noexcept;
    PoolCreationNote(const PoolCreationNote&) = delete;
    PoolCreationNote& operator=(const PoolCreationNote&) = delete;
    PoolCreationNote& operator=(PoolCreationNote&&) = delete;
    ~PoolCreationNote();

  private:
    friend Result<PoolCreationNote> note_pool_creation(const DbHandle& db, const std::string& pool_id);
    PoolCreationNote(DbHandle db, std::string pool_id) : db_(std::move(db)), pool_id_(std::move(pool_id)) {}
    DbHandle db_;
    std::string pool_id_;
};

// Notes that `pool_id`'s file is about to be written; DB_ERROR "failed to save pool: {}" when the note
// cannot be written (nothing has been written then).
Result<PoolCreationNote> note_pool_creation(const DbHandle& db, const std::string& pool_id);

// On the caller's connection, inside the transaction that deletes the rows: notes that these pools are
// deleted. Their files go after the commit; clear_pool_notes then drops the notes.
Status note_pools_deleted(sqlite3* db, const std::vector<std::string>& pool_ids, std::int64_t now);

// Drops the notes of these pools; a failure leaves notes that the next sweep drops itself.
void clear_pool_notes(const DbHandle& db, const std::vector<std::string>& pool_ids);

}  // namespace quorvel
