// Syncing a SOQL pool (the body of the sync_data_pool command, resync_data_pool) from the loopback fake
// org: 20 fields of Accounts, 2,000 records a page as the REST API writes them (attributes, nulls, an
// Owner as a nested record, texts with leading zeros, numbers, checkboxes, dates and date-times), the
// org reading each page from disk when it is asked for so that only the sync holds memory. Beside it, in
// the same run, DuckDB's own read_json over the same page files into a table of a new file.
// Targets: at every size at or under DuckDB's time (1.0x), with a peak RSS under 450 MiB at 300,000
// records and under 600 MiB at 1,000,000. Each time is the median of three runs taking turns with DuckDB
// (QUORVEL_BENCH_RUNS sets another count); each size runs in a process of its own. Run it pinned to the
// cores it is judged on, e.g. taskset -c 0-3. QUORVEL_BENCH_ONLY=sync runs the sync alone, for profiling.
// Usage: pool_sync_bench [records...] (default 300000 1000000).
#include "common/process_stats.h"
#include "core/sqlite.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_sync.h"
#include "data_pool/pool_table_builder.h"
#include "salesforce/rest_api.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kPageSize = 2000;
constexpr double kTimeTarget = 1.0;
constexpr double kRssTargetMiB300k = 450;
constexpr double kRssTargetMiB1M = 600;

[[noreturn]] void fail(const char* step, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", step, message.c_str());
    std::exit(1);
}

const std::pair<const char*, const char*> kFields[] = {
    {"Id", "id"},
    {"Name", "string"},
    {"AccountNumber", "string"},
    {"BillingPostalCode", "string"},
    {"BillingCity", "string"},
    {"BillingState", "string"},
    {"Phone", "phone"},
    {"Industry", "picklist"},
    {"Type", "picklist"},
    {"AnnualRevenue", "currency"},
    {"NumberOfEmployees", "int"},
    {"Share__c", "percent"},
    {"IsPartner__c", "boolean"},
    {"Active__c", "boolean"},
    {"SLAExpirationDate__c", "date"},
    {"CreatedDate", "datetime"},
    {"LastModifiedDate", "datetime"},
    {"Description", "textarea"},
    {"Website", "url"},
    {"OwnerId", "reference"},
};

nlohmann::json account_describe() {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& [name, type] : kFields)
        fields.push_back({{"name", name},
                          {"label", name},
                          {"type", type},
                          {"filterable", true},
                          {"sortable", true},
                          {"nillable", true}});
    return {{"name", "Account"}, {"label", "Account"}, {"queryable", true}, {"fields", fields}};
}

// One record as the REST API writes it: 19 fields and the Owner as a nested record.
void write_record(std::string& out, size_t n) {
    char id[32];
    std::snprintf(id, sizeof id, "001D%014zu", n);
    static const char* kIndustries[] = {"Technology", "Energy", "Retail", "Banking", "Media"};
    static const char* kStates[] = {"CA", "NY", "TX", "WA"};
    char buffer[1536];
    const bool uk = n % 10 == 0;
    char postal[16];
    if (uk) {
        std::snprintf(postal, sizeof postal, "SW%zu 1AA", n % 20);
    } else {
        std::snprintf(postal, sizeof postal, "%05zu", n % 100000);
    }
    char revenue[32] = "null";
    if (n % 7 != 0) std::snprintf(revenue, sizeof revenue, "%zu.%02zu", (n * 37) % 5000000, n % 100);
    char state[16] = "null";
    if (n % 5 != 0) std::snprintf(state, sizeof state, "\"%s\"", kStates[n % 4]);
    char sla[24] = "null";
    if (n % 3 != 0)
        std::snprintf(sla, sizeof sla, "\"20%02zu-%02zu-%02zu\"", 20 + n % 6, 1 + n % 12, 1 + n % 28);
    char description[96] = "null";
    if (n % 50 == 0) std::snprintf(description, sizeof description, "\"Met at the fair, number %zu\"", n);
    const int length = std::snprintf(
        buffer, sizeof buffer,
        R"({"attributes":{"type":"Account","url":"/services/data/v62.0/sobjects/Account/%s"},"Id":"%s",)"
        R"("Name":"Account %zu","AccountNumber":"%08zu","BillingPostalCode":"%s","BillingCity":"City %zu",)"
        R"("BillingState":%s,"Phone":"+1 555 %06zu","Industry":"%s","Type":%s,"AnnualRevenue":%s,)"
        R"("NumberOfEmployees":%zu,"Share__c":%zu.5,"IsPartner__c":%s,"Active__c":%s,)"
        R"("SLAExpirationDate__c":%s,"CreatedDate":"2023-%02zu-%02zuT%02zu:%02zu:00.000+0000",)"
        R"("LastModifiedDate":"2024-%02zu-%02zuT%02zu:%02zu:%02zu.000+0000","Description":%s,)"
        R"("Website":"https://example%zu.com","Owner":{"attributes":{"type":"User",)"
        R"("url":"/services/data/v62.0/sobjects/User/005D%014zu"},"Name":"Owner %zu"}})",
        id, id, n, n % 1000000, postal, n % 300, state, n % 1000000, kIndustries[n % 5],
        n % 4 == 0 ? "null" : "\"Customer - Direct\"", revenue, n % 10000, n % 100, n % 2 ? "true" : "false",
        n % 3 ? "true" : "false", sla, 1 + n % 12, 1 + n % 28, n % 24, n % 60, 1 + n % 12, 1 + n % 28,
        (n / 7) % 24, n % 60, n % 59, description, n % 1000, n % 50, n % 50);
    out.append(buffer, static_cast<size_t>(length));
}

// The pages of `records` Accounts as files page-0.json ..., each a query reply.
size_t write_pages(const fs::path& folder, size_t records) {
    fs::create_directories(folder);
    size_t bytes = 0;
    const size_t pages = (records + kPageSize - 1) / kPageSize;
    std::string page;
    for (size_t p = 0; p < pages; ++p) {
        const bool done = p + 1 == pages;
        page = "{\"totalSize\":" + std::to_string(records) + ",\"done\":" + (done ? "true" : "false");
        if (!done)
            page += ",\"nextRecordsUrl\":\"/services/data/v62.0/query/01gD-" + std::to_string(p + 1) + "\"";
        page += ",\"records\":[";
        for (size_t r = p * kPageSize; r < std::min(records, (p + 1) * kPageSize); ++r) {
            if (r != p * kPageSize) page += ',';
            write_record(page, r);
        }
        page += "]}";
        std::ofstream(folder / ("page-" + std::to_string(p) + ".json"), std::ios::binary) << page;
        bytes += page.size();
    }
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Run {
    double seconds = 0;
    double peak_mib = 0;
};

Run run_ours(const PoolSyncEnv& env, const DbHandle& db, size_t records) {
    bench::reset_peak();
    const auto started = Clock::now();
    auto synced = resync_data_pool(env, db, "bench-pool");
    Run run{bench::seconds_since(started), bench::status_kib("VmHWM:") / 1024.0};
    if (!synced.ok()) fail("sync", synced.error().message);
    if (synced->row_count != static_cast<std::int64_t>(records)) fail("sync", "wrong row count");
    return run;
}

double run_duckdb(const fs::path& file, const fs::path& pages) {
    remove_pool_files(file);
    const auto started = Clock::now();
    {
        auto db = duck::Database::open(file.string());
        auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
        auto done = conn.ok() ? conn->execute(
                                    "CREATE TABLE accounts AS SELECT unnest(records, max_depth := 2) "
                                    "FROM read_json('" +
                                    (pages / "page-*.json").string() + "', maximum_object_size = 16777216)")
                              : Status(conn.error());
        if (!done.ok()) fail("DuckDB read_json", done.error().message);
    }
    return bench::seconds_since(started);
}

// "{rows} rows: Name TYPE, ..." of the accounts table in `file`.
std::string table_summary(const fs::path& file) {
    auto db = duck::Database::open(file.string());
    auto conn = db.ok() ? duck::Connection::connect(*db) : Result<duck::Connection>(db.error());
    if (!conn.ok()) fail("summary", conn.error().message);
    auto count = conn->query("SELECT count(*) FROM accounts");
    auto columns = conn->query(
        "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = 'accounts' ORDER BY "
        "column_index");
    if (!count.ok() || !columns.ok()) fail("summary", "the table cannot be read");
    std::string out = std::to_string(count->int64(0, 0)) + " rows:";
    for (std::uint64_t r = 0; r < columns->row_count(); ++r)
        out += (r ? ", " : " ") + *columns->text(0, r) + " " + *columns->text(1, r);
    return out;
}

void measure(size_t records) {
    testing::TempDir dir;
    const fs::path pages = dir / "pages";
    const auto written = Clock::now();
    const size_t bytes = write_pages(pages, records);
    std::printf("org: %zu Accounts of 20 fields, pages of %zu (%.1f MB of JSON) written in %.2f s\n", records,
                kPageSize, bytes / 1e6, bench::seconds_since(written));

    testing::FakeSalesforceOrg org;
    org.set_describe("Account", account_describe());
    org.set_query_handler([&](const testing::RecordedRequest& request) {
        const std::string prefix = "/services/data/v62.0/query/01gD-";
        std::string index = "0";
        if (request.path.rfind(prefix, 0) == 0) index = request.path.substr(prefix.size());
        return testing::FakeReply{200, read_file(pages / ("page-" + index + ".json"))};
    });
    DbHandle db = bench::open_bench_database(dir.path());
    PoolSyncEnv env;
    env.salesforce = testing::connect_fake_org(org, db, "bench");
    const fs::path pools = dir / "pools";
    fs::create_directories(pools);
    env.pools_dir = [pools]() -> Result<fs::path> { return pools; };
    env.now = [] { return std::int64_t{1800000000}; };
    {
        auto guard = lock_db(db);
        if (!guard.ok()) fail("database", guard.error().message);
        auto inserted = db_execute(
            *guard,
            "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
            "connection_id, soql) VALUES ('bench-pool', 'Accounts', 'accounts', 'Salesforce query', 0, '[]', "
            "0, "
            "'bench', 'SELECT Id, Name, ... FROM Account')",
            {});
        if (!inserted.ok()) fail("database", inserted.error().message);
    }

    const char* only = std::getenv("QUORVEL_BENCH_ONLY");
    const bool sync_only = only && std::string_view(only) == "sync";
    const int runs =
        std::getenv("QUORVEL_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("QUORVEL_BENCH_RUNS"))) : 3;
    Run ours{0, 0};
    std::vector<double> our_times, duck_times;
    for (int round = 0; round < runs; ++round) {
        auto take = [&](bool sync_first) {
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == sync_first) {
                    Run run = run_ours(env, db, records);
                    our_times.push_back(run.seconds);
                    ours.peak_mib = std::max(ours.peak_mib, run.peak_mib);
                } else {
                    duck_times.push_back(sync_only ? 0 : run_duckdb(dir / "duck.duckdb", pages));
                }
            }
        };
        take(round % 2 == 0);
        std::printf("round %d: sync %.3f s, DuckDB %.3f s\n", round + 1, our_times.back(), duck_times.back());
        std::fflush(stdout);
    }
    auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    };
    ours.seconds = median(our_times);
    const double duck = median(duck_times);
    if (sync_only) {
        std::printf("pool sync of %zu records: %.3f s (median of %d), peak RSS %.0f MiB\n", records,
                    ours.seconds, runs, ours.peak_mib);
        return;
    }
    std::printf("the pool: %s\nDuckDB's table: %s\n", table_summary(pools / "bench-pool.duckdb").c_str(),
                table_summary(dir / "duck.duckdb").c_str());
    // What run_soql, whose record trees the audits and live pulls read, costs over the same query.
    Run trees;
    {
        bench::reset_peak();
        const auto started = Clock::now();
        auto all = run_soql(env.salesforce, db, "bench", "SELECT Id, Name, ... FROM Account");
        trees = {bench::seconds_since(started), bench::status_kib("VmHWM:") / 1024.0};
        if (!all.ok()) fail("run_soql", all.error().message);
    }
    std::printf("run_soql's record trees over the same pages: %.3f s, peak RSS %.0f MiB\n", trees.seconds,
                trees.peak_mib);
    const double rss_target = records > 500000 ? kRssTargetMiB1M : kRssTargetMiB300k;
    const double ratio = ours.seconds / duck;
    std::printf(
        "pool sync of %zu records: %.3f s, DuckDB read_json %.3f s (median of %d): %.2fx (target <= %.1fx): "
        "%s; "
        "peak RSS %.0f MiB (target < %.0f MiB): %s\n",
        records, ours.seconds, duck, runs, ratio, kTimeTarget, ratio <= kTimeTarget ? "met" : "NOT met",
        ours.peak_mib, rss_target, ours.peak_mib < rss_target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {300000, 1000000};
    // Each size in a process of its own: what an earlier size left with the allocator would count
    // towards the next one's peak.
    for (size_t records : sizes) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) fail("fork", std::strerror(errno));
        if (child == 0) {
            measure(records);
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
