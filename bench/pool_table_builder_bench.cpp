// Pool table builder throughput: 200,000 rows x 12 text columns, half of them numeric-looking, built into a
// new pool file. The peer is DuckDB's own CREATE TABLE AS SELECT * FROM read_csv of the same rows written
// as CSV, into a new file, run beside ours; the build (typed copy included) must take at most 1.5x it.
// Each figure is the minimum of three runs.
#include "data_pool/duckdb.h"
#include "data_pool/pool_table_builder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 200000;
constexpr size_t kColumns = 12;
constexpr int kRuns = 3;
constexpr double kTarget = 1.5;

std::vector<std::string> columns() {
    std::vector<std::string> out;
    for (size_t c = 0; c < kColumns; ++c)
        out.push_back("Column" + std::to_string(c));
    return out;
}

PoolRows make_rows() {
    PoolRows out(kRows, std::vector<std::string>(kColumns));
    for (size_t r = 0; r < kRows; ++r) {
        for (size_t c = 0; c < kColumns; ++c)
            out[r][c] =
                c % 2 == 0 ? "$" + std::to_string(r * 7 + c) + ".25" : "text value " + std::to_string(r);
    }
    return out;
}

// The same rows as CSV; no cell holds a comma or a quote, so none needs quoting.
void write_csv(const fs::path& path, const PoolRows& rows) {
    std::ofstream out(path, std::ios::binary);
    for (size_t c = 0; c < kColumns; ++c)
        out << (c ? "," : "") << "Column" << c;
    out << '\n';
    for (const auto& row : rows) {
        for (size_t c = 0; c < kColumns; ++c)
            out << (c ? "," : "") << row[c];
        out << '\n';
    }
}

// A string literal for DuckDB: quotes doubled.
std::string sql_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

double since(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("quorvel-pool-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path ours_file = folder / "ours.duckdb", peer_file = folder / "peer.duckdb",
                   csv = folder / "rows.csv";
    const PoolRows rows = make_rows();
    write_csv(csv, rows);

    double ours = 1e300, peer = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        remove_pool_files(ours_file);
        PoolRows copy = rows;
        auto started = Clock::now();
        auto built = materialise_pool_table(ours_file, "bench", columns(), std::move(copy));
        ours = std::min(ours, since(started));
        if (!built.ok()) {
            std::fprintf(stderr, "build failed: %s\n", built.error().message.c_str());
            return 1;
        }

        remove_pool_files(peer_file);
        started = Clock::now();
        {
            auto db = duck::Database::open(peer_file.string());
            auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
            if (!conn.ok()) return 1;
            auto status = conn->execute("CREATE TABLE bench AS SELECT * FROM read_csv(" +
                                        sql_literal(csv.string()) + ")");
            if (!status.ok()) {
                std::fprintf(stderr, "peer failed: %s\n", status.error().message.c_str());
                return 1;
            }
        }
        peer = std::min(peer, since(started));
    }
    fs::remove_all(folder);

    const double ratio = ours / peer;
    std::printf("rows: %zu x %zu columns, minimum of %d runs\n", kRows, kColumns, kRuns);
    std::printf("materialise_pool_table: %.3f s (%.0f rows/s)\n", ours, kRows / ours);
    std::printf("DuckDB CREATE TABLE AS SELECT * FROM read_csv: %.3f s\n", peer);
    std::printf("ratio %.2fx (target <= %.1fx): %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "NOT met");
    return 0;
}
