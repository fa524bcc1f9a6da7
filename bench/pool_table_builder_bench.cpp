// Pool table builder throughput: 200,000 rows x 12 text columns, half of them numeric-looking.
// Targets: at least 1,000,000 rows/s into the scratch table, and the whole build (with the typed copy)
// well under a second above that.
#include "data_pool/duckdb.h"
#include "data_pool/pool_table_builder.h"
#include "data_pool/sql_ident.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

using namespace quorvel;

constexpr size_t kRows = 200000;
constexpr size_t kColumns = 12;

std::vector<std::string> columns() {
    std::vector<std::string> out;
    for (size_t c = 0; c < kColumns; ++c)
        out.push_back("Column" + std::to_string(c));
    return out;
}

const PoolRows& rows() {
    static const PoolRows data = [] {
        PoolRows out(kRows, std::vector<std::string>(kColumns));
        for (size_t r = 0; r < kRows; ++r) {
            for (size_t c = 0; c < kColumns; ++c) {
                out[r][c] =
                    c % 2 == 0 ? "$" + std::to_string(r * 7 + c) + ".25" : "text value " + std::to_string(r);
            }
        }
        return out;
    }();
    return data;
}

std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()) + ".duckdb");
}

void BM_MaterialisePoolTable(benchmark::State& state) {
    const auto file = bench_file();
    for (auto _ : state) {
        state.PauseTiming();
        remove_pool_files(file);
        PoolRows copy = rows();
        state.ResumeTiming();
        auto built = materialise_pool_table(file, "bench", columns(), std::move(copy));
        if (!built.ok()) state.SkipWithError(built.error().message.c_str());
    }
    remove_pool_files(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// The appender phase alone: rows of text into a VARCHAR scratch table.
void BM_AppendScratchTable(benchmark::State& state) {
    const auto file = bench_file();
    for (auto _ : state) {
        state.PauseTiming();
        remove_pool_files(file);
        auto db = duck::Database::open(file.string());
        auto conn = duck::Connection::connect(db.value());
        std::string create = "CREATE TABLE bench__raw (";
        for (size_t c = 0; c < kColumns; ++c)
            create += (c ? ", " : "") + quote_sql_ident(columns()[c]) + " VARCHAR";
        (void)conn->execute(create + ")");
        state.ResumeTiming();
        auto appender = duck::Appender::create(conn.value(), "main", "bench__raw");
        if (auto status = appender->append_text_rows(rows(), kColumns); !status.ok())
            state.SkipWithError(status.error().message.c_str());
        (void)appender->flush();
        (void)appender->close();
    }
    remove_pool_files(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_AppendScratchTable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MaterialisePoolTable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
