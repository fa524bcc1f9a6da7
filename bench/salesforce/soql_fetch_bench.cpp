// Fetching 100,000 records (50 pages of 2,000, 20 fields each) from the loopback fake org through
// run_soql, then flattening the record trees as the application does (flatten_query_record). Prints
// records/s for the whole call, records/s for parsing and flattening alone (one core), and peak memory
// against the size of the JSON sent, with what the record trees alone hold for each field.
// Targets: parsing and flattening at least 200,000 records/s; peak memory under 3x the JSON size. The
// query command's own path (simdjson pages flattened into compact rows, query_rows.h) is measured first,
// then run_soql's record trees.
#include "common/process_stats.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "query/flatten.h"
#include "query/query_rows.h"
#include "salesforce/records_json.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace quorvel;
constexpr size_t kPages = 50, kPageSize = 2000, kFields = 20;

std::string make_page(size_t index) {
    nlohmann::json records = nlohmann::json::array();
    for (size_t r = 0; r < kPageSize; ++r) {
        size_t n = index * kPageSize + r;
        nlohmann::json record = {
            {"attributes",
             {{"type", "Account"},
              {"url", "/services/data/v62.0/sobjects/Account/001" + std::to_string(n)}}}};
        for (size_t f = 0; f < kFields; ++f) {
            std::string key = "Field" + std::to_string(f) + "__c";
            if (f % 4 == 0)
                record[key] = static_cast<double>(n) * 1.5;
            else if (f % 4 == 1)
                record[key] = n % 2 == 0;
            else if (f == 19)
                record[key] = {{"attributes", {{"type", "User"}}},
                               {"Name", "Owner " + std::to_string(n % 50)}};
            else
                record[key] = "value " + std::to_string(n) + " of field " + std::to_string(f);
        }
        records.push_back(std::move(record));
    }
    nlohmann::json page = {
        {"totalSize", kPages * kPageSize}, {"done", index + 1 == kPages}, {"records", records}};
    if (index + 1 < kPages)
        page["nextRecordsUrl"] = "/services/data/v62.0/query/page-" + std::to_string(index + 1);
    return page.dump();
}

}  // namespace

int main() {
    testing::TempDir dir;
    DbHandle db = bench::open_bench_database(dir.path());
    testing::FakeSalesforceOrg org;
    std::vector<std::string> pages;
    size_t json_bytes = 0;
    for (size_t i = 0; i < kPages; ++i) {
        pages.push_back(make_page(i));
        json_bytes += pages.back().size();
    }
    {
        auto started = std::chrono::steady_clock::now();
        QueryRows rows;
        simdjson::dom::parser parser;
        for (const auto& body : pages) {
            simdjson::dom::element root = parser.parse(body).value();
            rows.add_page(root["records"].get_array().value());
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("compact rows: parse + flatten only: %.0f records/s (%.3f s, target >= 200000)\n",
                    rows.size() / seconds, seconds);
    }
    {
        testing::FakeSalesforceOrg rows_org;
        rows_org.set_query_pages(pages);
        SalesforceEnv rows_env = testing::connect_fake_org(rows_org, db, "rows");
        long before = bench::status_kib("VmRSS:");
        bench::reset_peak();
        auto started = std::chrono::steady_clock::now();
        QueryRows rows;
        Status fetched = run_soql_pages(rows_env, db, "rows", "SELECT Fields FROM Account",
                                        [&](simdjson::dom::array records, std::uint64_t) {
                                            rows.add_page(records);
                                            return ok_status();
                                        });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!fetched.ok()) {
            std::fprintf(stderr, "run_soql_pages: %s\n", fetched.error().message.c_str());
            return 1;
        }
        long growth = bench::status_kib("VmHWM:") - before;
        std::printf(
            "compact rows: fetch + parse + flatten: %.0f records/s (%.3f s); memory growth %.1f MiB "
            "(%.2fx the JSON, target < 3x)\n",
            rows.size() / seconds, seconds, growth / 1024.0, growth * 1024.0 / json_bytes);
    }
    // Parse-and-flatten alone, one core, from the same bodies: each page parsed as run_soql parses it
    // (one parser for the whole query), its records made trees, flattened, and freed with the page.
    auto parse_started = std::chrono::steady_clock::now();
    size_t parsed_cells = 0;
    {
        simdjson::dom::parser parser;
        std::vector<RecordJson> trees;
        for (const auto& body : pages) {
            simdjson::dom::array records = parser.parse(body)["records"].get_array().value();
            trees.clear();
            trees.reserve(records.size());
            for (simdjson::dom::element record : records)
                trees.push_back(to_record_json(record));
            for (const auto& record : trees)
                parsed_cells += flatten_query_record(record).size();
        }
    }
    double parse_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - parse_started).count();
    // The same through parse_soql_response, which makes a parser for each page it reads.
    auto reader_started = std::chrono::steady_clock::now();
    for (const auto& body : pages) {
        auto page = parse_soql_response(body);
        for (const auto& record : page->records)
            (void)flatten_query_record(record);
    }
    double reader_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - reader_started).count();

    org.set_query_pages(std::move(pages));
    SalesforceEnv env = testing::connect_fake_org(org, db, "bench");

    long rss_before = bench::status_kib("VmRSS:");
    // The trees are built on this thread, so this arena holds them all.
    const std::size_t heap_before = mallinfo2().uordblks;
    auto started = std::chrono::steady_clock::now();
    auto result = run_soql(env, db, "bench", "SELECT Fields FROM Account");
    if (!result.ok()) {
        std::fprintf(stderr, "run_soql: %s\n", result.error().message.c_str());
        return 1;
    }
    const double tree_bytes = static_cast<double>(mallinfo2().uordblks - heap_before);
    std::vector<RecordJson> rows;
    rows.reserve(result->records.size());
    for (const auto& record : result->records)
        rows.push_back(flatten_query_record(record));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long peak = bench::lifetime_peak_kib();
    size_t records = rows.size();
    std::printf("records fetched: %zu (%zu cells)\n", records, parsed_cells);
    std::printf("fetch + parse + flatten: %.0f records/s (%.3f s)\n", records / seconds, seconds);
    std::printf("parse + flatten only: %.0f records/s (%.3f s, target >= 200000)\n", records / parse_seconds,
                parse_seconds);
    std::printf("parse_soql_response + flatten: %.0f records/s (%.3f s)\n", records / reader_seconds,
                reader_seconds);
    std::printf(
        "JSON size: %.1f MiB; memory growth during the fetch: %.1f MiB (%.2fx the JSON, target < 3x); "
        "process peak RSS %.1f MiB\n",
        json_bytes / 1048576.0, (peak - rss_before) / 1024.0, (peak - rss_before) * 1024.0 / json_bytes,
        peak / 1024.0);
    // What the record trees themselves hold, against the JSON they were read from.
    const double fields = static_cast<double>(records * kFields);
    std::printf("record trees: %.1f MiB, %.0f bytes a field (the JSON: %.0f bytes a field, %.2fx)\n",
                tree_bytes / 1048576.0, tree_bytes / fields, json_bytes / fields, tree_bytes / json_bytes);
    return 0;
}
