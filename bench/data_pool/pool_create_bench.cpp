// create_data_pool of a 1,000,000-row x 10-column CSV (reading, header detection, clean-up, typed build and
// the pool's row) against DuckDB's own read_csv of the same file, every column VARCHAR, into a table of a
// new file, measured beside it in the same run. Target: ours <= 3x DuckDB's. Each figure is the minimum of
// three runs, the two roads taking turns to go first.
#include "common/pool_csv.h"
#include "common/process_stats.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_from_file.h"
#include "data_pool/pool_table_builder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr double kTarget = 3.0;

double run_ours(const DbHandle& db, const fs::path& pools, const fs::path& csv) {
    fs::remove_all(pools);
    const auto started = Clock::now();
    auto created = create_data_pool(db, pools, "Opportunities", csv.string());
    const double took = bench::seconds_since(started);
    if (!created.ok() || created->row_count != static_cast<std::int64_t>(bench::kPoolCsvRows)) {
        std::fprintf(stderr, "create_data_pool failed: %s\n",
                     created.ok() ? "wrong row count" : created.error().message.c_str());
        std::exit(1);
    }
    return took;
}

double run_duckdb(const fs::path& file, const fs::path& csv) {
    remove_pool_files(file);
    const auto started = Clock::now();
    {
        auto db = duck::Database::open(file.string());
        auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
        auto done = conn.ok() ? conn->execute("CREATE TABLE opportunities AS SELECT * FROM read_csv('" +
                                              csv.string() + "', header = true, all_varchar = true)")
                              : Status(conn.error());
        if (!done.ok()) {
            std::fprintf(stderr, "DuckDB read_csv failed: %s\n", done.error().message.c_str());
            std::exit(1);
        }
    }
    return bench::seconds_since(started);
}

}  // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("quorvel-pool-create-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path csv = folder / "opportunities.csv";
    if (!bench::write_pool_bench_csv(csv)) {
        std::fprintf(stderr, "could not write %s\n", csv.c_str());
        return 1;
    }
    DbHandle db = bench::open_bench_database(folder);
    double ours = 1e300, duck = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
            ours = std::min(ours, run_ours(db, folder / "pools", csv));
            duck = std::min(duck, run_duckdb(folder / "peer.duckdb", csv));
        } else {
            duck = std::min(duck, run_duckdb(folder / "peer.duckdb", csv));
            ours = std::min(ours, run_ours(db, folder / "pools", csv));
        }
    }
    const double csv_mb = static_cast<double>(fs::file_size(csv)) / 1e6;
    fs::remove_all(folder);

    const double ratio = ours / duck;
    std::printf("csv: %zu rows x %zu columns, %.1f MB; minimum of %d runs\n", bench::kPoolCsvRows,
                bench::kPoolCsvColumns, csv_mb, kRuns);
    std::printf("create_data_pool: %.3f s (%.0f rows/s)\n", ours, bench::kPoolCsvRows / ours);
    std::printf("DuckDB CREATE TABLE AS SELECT * FROM read_csv(all_varchar): %.3f s\n", duck);
    std::printf("ratio ours / DuckDB %.2fx (target <= %.1fx): %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "NOT met");
    return 0;
}
