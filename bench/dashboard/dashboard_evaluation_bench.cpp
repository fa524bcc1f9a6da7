// evaluate_dashboard_sections of 12 base metrics (counts, sums, averages, distinct counts, filters) over
// a 1,000,000-row pool, against the same 12 statements prepared, bound and run on DuckDB directly (the
// file opened read-only with the pool engine's limits, once per round). Target: overhead <= 50%.
#include "dashboard/evaluation.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_paths.h"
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
constexpr int kRounds = 15;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool make_pool(const std::filesystem::path& path) {
    auto db = duck::Database::open(path.string());
    if (!db.ok()) return false;
    auto conn = duck::Connection::connect(*db);
    auto made = conn->execute(
        "CREATE TABLE Opportunity AS SELECT CASE range % 5 WHEN 0 THEN 'Closed Won' WHEN 1 THEN 'Closed "
        "Lost' "
        "WHEN 2 THEN 'Prospecting' WHEN 3 THEN 'Negotiation' ELSE 'Qualification' END AS \"StageName\", "
        "'Owner ' || (range % 997) AS \"OwnerName\", CAST((range * 37) % 100000 AS DOUBLE) / 100 AS "
        "\"Amount\", CAST(range % 1000 AS INTEGER) AS \"Quantity\" FROM range(" +
        std::to_string(kRows) + ")");
    if (!made.ok()) std::printf("could not build the pool: %s\n", made.error().message.c_str());
    return made.ok();
}

BaseMetric metric(int n, Measure measure, std::optional<std::string> column, std::vector<Filter> filters) {
    return BaseMetric{
        "m" + std::to_string(n), "M" + std::to_string(n), "bench", "Opportunity", measure, std::move(column),
        std::move(filters),      MetricFormat::Number};
}

std::vector<Section> twelve_metrics() {
    const Filter open{"StageName", FilterOp::NotIn, "Closed Won,Closed Lost"};
    const Filter won{"StageName", FilterOp::Eq, "Closed Won"};
    const Filter closed{"StageName", FilterOp::Contains, "Closed"};
    const Filter large{"Amount", FilterOp::Gte, "500"};
    Section section{"s", "Bench", {}};
    int n = 0;
    for (BaseMetric m :
         {metric(++n, Measure::Count, std::nullopt, {}), metric(++n, Measure::Count, std::nullopt, {open}),
          metric(++n, Measure::Count, std::nullopt, {won}),
          metric(++n, Measure::Count, std::nullopt, {closed}), metric(++n, Measure::Sum, "Amount", {}),
          metric(++n, Measure::Sum, "Amount", {open}), metric(++n, Measure::Avg, "Amount", {}),
          metric(++n, Measure::Avg, "Amount", {open, large}),
          metric(++n, Measure::CountDistinct, "OwnerName", {}),
          metric(++n, Measure::CountDistinct, "OwnerName", {won}), metric(++n, Measure::Max, "Quantity", {}),
          metric(++n, Measure::Sum, "Quantity", {Filter{"Quantity", FilterOp::In, "1, 2, 3, 500"}})})
        section.metrics.push_back(std::move(m));
    return {section};
}

// Opens the file read-only, prepares, binds and runs each statement, reads its one value, closes.
bool run_direct(const std::string& path, const std::vector<MetricStatement>& statements, double& checksum) {
    duckdb_config config;
    duckdb_create_config(&config);
    duckdb_set_config(config, "access_mode", "READ_ONLY");
    duckdb_set_config(config, "enable_external_access", "false");
    // The pool engine's own limits, so the two roads run the statements on the same threads.
    duckdb_set_config(config, "threads", "2");
    duckdb_set_config(config, "max_memory", "2GB");
    duckdb_database db;
    char* error = nullptr;
    if (duckdb_open_ext(path.c_str(), &db, config, &error) == DuckDBError) {
        std::printf("direct open failed: %s\n", error ? error : "");
        duckdb_free(error);
        duckdb_destroy_config(&config);
        return false;
    }
    duckdb_destroy_config(&config);
    duckdb_connection conn;
    duckdb_connect(db, &conn);
    bool ok = true;
    for (const MetricStatement& statement : statements) {
        duckdb_prepared_statement stmt;
        if (duckdb_prepare(conn, statement.sql.c_str(), &stmt) == DuckDBError) {
            std::printf("direct prepare failed: %s\n", duckdb_prepare_error(stmt));
            duckdb_destroy_prepare(&stmt);
            ok = false;
            break;
        }
        for (size_t i = 0; i < statement.params.size(); ++i) {
            if (const auto* number = std::get_if<double>(&statement.params[i]))
                duckdb_bind_double(stmt, i + 1, *number);
            else
                duckdb_bind_varchar(stmt, i + 1, std::get<std::string>(statement.params[i]).c_str());
        }
        duckdb_result result;
        if (duckdb_execute_prepared(stmt, &result) == DuckDBError) {
            std::printf("direct run failed: %s\n", duckdb_result_error(&result));
            ok = false;
        } else {
            checksum += duckdb_value_double(&result, 0, 0);
        }
        duckdb_destroy_result(&result);
        duckdb_destroy_prepare(&stmt);
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    return ok;
}

}  // namespace

int main() {
    testing::TempDir dir;
    const std::filesystem::path pools = dir.path();
    const std::filesystem::path file = pool_file_path(pools, "bench");
    if (!make_pool(file)) return 1;

    const std::vector<Section> sections = twelve_metrics();
    SchemaTable table{"Opportunity",
                      {{"StageName", "VARCHAR", {}},
                       {"OwnerName", "VARCHAR", {}},
                       {"Amount", "DOUBLE", {}},
                       {"Quantity", "INTEGER", {}}},
                      std::nullopt,
                      0};
    std::vector<MetricStatement> statements;
    for (const Metric& m : sections[0].metrics) {
        auto statement = build_metric_statement(std::get<BaseMetric>(m), table);
        if (!statement.ok()) {
            std::printf("statement failed: %s\n", statement.error().message.c_str());
            return 1;
        }
        statements.push_back(std::move(statement).value());
    }

    double direct_sum = 0, ours_sum = 0;
    if (!run_direct(file.string(), statements, direct_sum)) return 1;  // untimed: pages the pool in
    std::vector<double> ours, direct;
    for (int round = 0; round < kRounds; ++round) {
        auto time_direct = [&] {
            double sum = 0;
            auto start = Clock::now();
            run_direct(file.string(), statements, sum);
            direct.push_back(seconds_since(start));
            direct_sum = sum;
        };
        if (round % 2 == 0) time_direct();
        auto start = Clock::now();
        auto values = evaluate_dashboard_sections(sections, pools);
        ours.push_back(seconds_since(start));
        ours_sum = 0;
        for (const MetricValue& value : values[0].metrics) {
            if (value.error) {
                std::printf("%s failed: %s\n", value.id.c_str(), value.error->c_str());
                return 1;
            }
            ours_sum += *value.value;
        }
        if (round % 2 == 1) time_direct();
    }
    if (std::abs(ours_sum - direct_sum) > 1e-6 * std::abs(direct_sum))
        std::printf("the values differ: %.6f vs %.6f\n", ours_sum, direct_sum);
    const double o = *std::min_element(ours.begin(), ours.end());
    const double d = *std::min_element(direct.begin(), direct.end());
    std::printf("evaluate_dashboard, 12 base metrics over %d rows (best of %d each)\n", kRows, kRounds);
    std::printf("  evaluate_dashboard_sections: %.1f ms\n", o * 1e3);
    std::printf("  DuckDB direct (open, 12 prepared statements, close): %.1f ms\n", d * 1e3);
    std::printf("  overhead: %.1f %% (target <= 50 %%)\n", (o / d - 1) * 100);
    return 0;
}
