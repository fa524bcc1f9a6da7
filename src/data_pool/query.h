// The read-only pool query engine: the only road by which generated SQL reaches pool data. Pool files
// are opened read-only with external access and extension loading off and the configuration locked
// (several pools are attached read-only to an in-memory database, the same settings applied by SET
// before any query); each statement passes check_read_only_sql, must prepare as a SELECT, and runs under
// a watchdog that interrupts it at the time limit; at most 1,000 rows come back, every cell as text.
// Blocking; every failure is an AppError (DB_ERROR with DuckDB's text behind the step's prefix, or the
// check's VALIDATION_ERROR).
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "data_pool/duckdb.h"
#include "data_pool/schema.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kPoolQueryRowCap = 1000;
inline constexpr std::chrono::seconds kPoolQueryTimeLimit{30};

// One pool file opened read-only; the connection closes before its database.
struct ReadOnlyPool {
    duck::Database db;
    duck::Connection conn;
};

// Exactly one pool: every query opens the file anew.
struct SingleFilePool {
    std::filesystem::path path;
};

// Two or more pools attached as pool0, pool1, ... to one in-memory database.
struct AttachedPools {
    duck::Database db;
    duck::Connection conn;
};

using PoolSource = std::variant<SingleFilePool, AttachedPools>;

struct PoolQueryEngine {
    PoolSource source;
    std::vector<SchemaTable> tables;  // every base table it reaches, pool by pool
};

struct PoolQueryResult {
    std::string sql;  // exactly as passed in and run
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::uint64_t row_count = 0;
    bool truncated = false;  // a 1,001st row existed
};

// {"sql", "columns", "rows", "truncated"}.
nlohmann::ordered_json pool_query_result_to_json(const PoolQueryResult& result);

// "failed to build query config: {}", "failed to open pool read-only: {}". Spills go to a folder of
// its own beside the file, which DuckDB removes when it closes.
Result<ReadOnlyPool> open_pool_read_only(const std::filesystem::path& path);

// De-duplicates the ids (first occurrence kept), refuses an empty list ("no data pools selected") and
// any bad id, resolves the files in the pools folder, then opens_pool_files.
Result<PoolQueryEngine> open_pool_engine(const AppHandle& app, const std::vector<std::string>& pool_ids);

// One file: a single-file engine. Several: attached in order ("pool path is not valid UTF-8", "failed to
// open query engine: {}", "failed to open a selected pool: {}", "failed to secure query engine: {}").
Result<PoolQueryEngine> open_pool_files(const std::vector<std::filesystem::path>& files);

// Runs one checked SELECT. A statement that prepares as anything else is refused with "query must start
// with SELECT or WITH"; "invalid query: {}" when it does not prepare, "query failed: {}" when it does not
// run or read, "failed to read cell: {}", "failed to start the query watchdog: {}", and "query exceeded
// the {}s time limit and was cancelled - try narrowing it" when the watchdog stopped it.
Result<PoolQueryResult> run_pool_query(duck::Connection& conn, const std::string& sql,
                                       std::chrono::seconds time_limit = kPoolQueryTimeLimit);

// run_pool_query on the engine's own connection, or on the single file opened for this one statement.
Result<PoolQueryResult> run_pool_source_query(PoolSource& source, const std::string& sql,
                                              std::chrono::seconds time_limit = kPoolQueryTimeLimit);

}  // namespace quorvel
