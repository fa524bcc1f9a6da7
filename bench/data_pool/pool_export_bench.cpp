// export_data_pool's job on the pool create_data_pool makes of the 1,000,000-row x 10-column CSV, against
// libxlsxwriter writing the same strings (read from the pool beforehand, outside the clock) straight into
// a constant-memory workbook with the same bold header, in the same run. The ratio is throughput over
// throughput for the same cells, i.e. direct time / our time (ours reads the pool as well). Target: >= 0.7.
// Each figure is the minimum of three runs, the two roads taking turns to go first.
#include "common/pool_csv.h"
#include "common/process_stats.h"
#include "data_pool/inspection.h"
#include "data_pool/pool_export.h"
#include "data_pool/pool_from_file.h"
#include "data_pool/query.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr double kTarget = 0.7;

double run_ours(const fs::path& pool, const fs::path& dest) {
    fs::remove(dest);
    const auto started = Clock::now();
    auto exported = export_pool_workbook(pool, dest.string());
    const double took = bench::seconds_since(started);
    if (!exported.ok() || exported->sheets.size() != 1 || exported->sheets[0].rows != bench::kPoolCsvRows) {
        std::fprintf(stderr, "export failed: %s\n",
                     exported.ok() ? "wrong rows" : exported.error().message.c_str());
        std::exit(1);
    }
    return took;
}

double run_direct(const TableText& table, const fs::path& dest) {
    fs::remove(dest);
    const auto started = Clock::now();
    lxw_workbook_options options;
    std::memset(&options, 0, sizeof options);
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(dest.c_str(), &options);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "opportunities");
    for (size_t c = 0; c < table.columns.size(); ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), table.columns[c].c_str(), bold);
    for (size_t r = 0; r < table.rows.size(); ++r)
        for (size_t c = 0; c < table.rows[r].size(); ++c)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                   table.rows[r][c].c_str(), nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    if (workbook_close(book) != LXW_NO_ERROR) {
        std::fprintf(stderr, "direct workbook failed\n");
        std::exit(1);
    }
    return bench::seconds_since(started);
}

}  // namespace

// With the argument "ours", only one export runs (for a profiler).
int main(int argc, char** argv) {
    const bool ours_only = argc > 1 && std::string_view(argv[1]) == "ours";
    const fs::path folder =
        fs::temp_directory_path() / ("quorvel-pool-export-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path csv = folder / "opportunities.csv", pool = folder / "pool.duckdb";
    if (!bench::write_pool_bench_csv(csv)) {
        std::fprintf(stderr, "could not write %s\n", csv.c_str());
        return 1;
    }
    auto built = read_pool_source_file(csv.string(), pool, "Opportunities");
    if (!built.ok()) {
        std::fprintf(stderr, "pool build failed: %s\n", built.error().message.c_str());
        return 1;
    }
    fs::remove(csv);
    if (ours_only) {
        std::printf("export_data_pool: %.3f s\n", run_ours(pool, folder / "ours.xlsx"));
        fs::remove_all(folder);
        return 0;
    }
    TableText table;
    {
        auto opened = open_pool_read_only(pool);
        auto read = opened.ok() ? read_table_as_text(opened->conn, "SELECT * FROM opportunities", 2000000)
                                : Result<TableText>(opened.error());
        if (!read.ok()) {
            std::fprintf(stderr, "pool read failed: %s\n", read.error().message.c_str());
            return 1;
        }
        table = std::move(read).value();
    }

    double ours = 1e300, direct = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
            ours = std::min(ours, run_ours(pool, folder / "ours.xlsx"));
            direct = std::min(direct, run_direct(table, folder / "direct.xlsx"));
        } else {
            direct = std::min(direct, run_direct(table, folder / "direct.xlsx"));
            ours = std::min(ours, run_ours(pool, folder / "ours.xlsx"));
        }
    }
    const double ours_mb = static_cast<double>(fs::file_size(folder / "ours.xlsx")) / 1e6;
    const double direct_mb = static_cast<double>(fs::file_size(folder / "direct.xlsx")) / 1e6;
    fs::remove_all(folder);

    const double cells = static_cast<double>(bench::kPoolCsvRows * bench::kPoolCsvColumns);
    const double ratio = direct / ours;
    std::printf("pool: %zu rows x %zu columns (%zu DOUBLE); minimum of %d runs\n", bench::kPoolCsvRows,
                bench::kPoolCsvColumns, built->numeric_columns.size(), kRuns);
    std::printf("export_data_pool: %.3f s (%.0f cells/s, %.1f MB)\n", ours, cells / ours, ours_mb);
    std::printf("libxlsxwriter direct, same strings held in memory: %.3f s (%.0f cells/s, %.1f MB)\n", direct,
                cells / direct, direct_mb);
    std::printf("throughput ratio ours / direct %.2f (target >= %.1f): %s\n", ratio, kTarget,
                ratio >= kTarget ? "met" : "NOT met");
    return 0;
}
