// A GROUP BY over a 1,000,000-row pool through run_pool_query against the same SQL on DuckDB opened the
// same way and called directly, for one pool and for two attached. Target: ratio direct / ours >= 0.9.
#include "data_pool/query.h"
#include "support/temp_dir.h"

#include <duckdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr int kRounds = 41;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool make_pool(const std::filesystem::path& path, int seed) {
    auto db = duck::Database::open(path.string());
    if (!db.ok()) return false;
    auto conn = duck::Connection::connect(*db);
    auto made = conn->execute(
        "CREATE TABLE deals AS SELECT 'Stage ' || ((range * 7 + " + std::to_string(seed) +
        ") % 9) AS \"StageName\", 'Owner ' || (range % 53) AS \"OwnerName\", CAST((range * 37) % 100000 AS "
        "DOUBLE) / 100 AS \"Amount\" FROM range(" +
        std::to_string(kRows) + ")");
    if (!made.ok()) std::printf("could not build the pool: %s\n", made.error().message.c_str());
    return made.ok();
}

// The statement run straight on the C API: the same connection, every cell fetched as it comes.
size_t direct_query(duckdb_connection conn, const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(conn, sql.c_str(), &result) == DuckDBError) {
        std::printf("direct query failed: %s\n", duckdb_result_error(&result));
        duckdb_destroy_result(&result);
        return 0;
    }
    size_t rows = 0;
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
        rows += duckdb_data_chunk_get_size(chunk);
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return rows;
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Alternates the two roads on one connection, each going first every other round, so both see the same
// caches; the best round of each counts, since the machine's other load only ever adds time.
void compare(const char* label, duck::Connection& conn, const std::string& sql) {
    (void)direct_query(conn.get(), sql);  // untimed: pages the pool in
    std::vector<double> ours, direct;
    size_t rows = 0;
    auto time_direct = [&] {
        auto start = Clock::now();
        rows = direct_query(conn.get(), sql);
        direct.push_back(seconds_since(start));
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) time_direct();
        auto start = Clock::now();
        auto result = run_pool_query(conn, sql);
        ours.push_back(seconds_since(start));
        if (!result.ok()) {
            std::printf("run_pool_query failed: %s\n", result.error().message.c_str());
            return;
        }
        if (round % 2 == 1) time_direct();
        if (result->row_count != rows)
            std::printf("row counts differ: %zu vs %zu\n", size_t(result->row_count), rows);
    }
    const double o = best(ours), d = best(direct);
    std::printf("%s: %zu result rows (best of %d each)\n", label, rows, kRounds);
    std::printf("  run_pool_query: %.1f ms\n", o * 1e3);
    std::printf("  DuckDB direct: %.1f ms\n", d * 1e3);
    std::printf("  ratio direct / run_pool_query: %.3f (target >= 0.9)\n", d / o);
}

}  // namespace

int main() {
    testing::TempDir dir;
    const auto first = dir / "first.duckdb", second = dir / "second.duckdb";
    if (!make_pool(first, 0) || !make_pool(second, 3)) return 1;
    const std::string group_by =
        "SELECT \"StageName\", \"OwnerName\", SUM(\"Amount\") AS total, COUNT(*) AS n FROM deals GROUP BY 1, "
        "2 "
        "ORDER BY total DESC";
    {
        auto pool = open_pool_read_only(first);
        if (!pool.ok()) {
            std::printf("open failed: %s\n", pool.error().message.c_str());
            return 1;
        }
        compare("one pool, GROUP BY over 1,000,000 rows", pool->conn, group_by);
    }
    {
        auto engine = open_pool_files({first, second});
        if (!engine.ok()) {
            std::printf("attach failed: %s\n", engine.error().message.c_str());
            return 1;
        }
        compare("two pools attached, GROUP BY over 2 x 1,000,000 rows",
                std::get<AttachedPools>(engine->source).conn,
                "SELECT \"StageName\", \"OwnerName\", SUM(\"Amount\") AS total, COUNT(*) AS n FROM (SELECT * "
                "FROM "
                "pool0.deals UNION ALL SELECT * FROM pool1.deals) GROUP BY 1, 2 ORDER BY total DESC");
    }
    return 0;
}
