// Reviewing a 50,000-row x 20-column edited file (Id and 19 fields of every comparable type, cells as a
// CSV read-back gives them) against 50,000 records served by the loopback fake org, with the describe and
// the 100 query replies warm. One row in ten has a change. Prints our own CPU time (the calling thread:
// HTTP client, parsing, comparison) and how much of it run_soql takes alone, the process CPU and wall
// time, and the memory of the run. Targets: under 1 s of our CPU time and under 500 MB.
#include "common/process_stats.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "salesforce/rest_api.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"
#include "sync/diff_engine.h"
#include "sync/fake_records.h"

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace {

using namespace quorvel;
using nlohmann::json;

constexpr size_t kRows = 50000;

struct BenchField {
    const char* name;
    const char* type;
};

const BenchField kFields[] = {
    {"Name", "string"},       {"Text1__c", "string"},     {"Text2__c", "string"},
    {"Text3__c", "string"},   {"Text4__c", "textarea"},   {"Email__c", "email"},
    {"Phone__c", "phone"},    {"Amount1__c", "currency"}, {"Amount2__c", "double"},
    {"Rate__c", "percent"},   {"Count1__c", "int"},       {"Count2__c", "int"},
    {"Flag1__c", "boolean"},  {"Flag2__c", "boolean"},    {"Day1__c", "date"},
    {"Day2__c", "date"},      {"Stamp1__c", "datetime"},  {"Stamp2__c", "datetime"},
    {"Stage__c", "picklist"},
};
const char* const kStages[] = {"Prospecting", "Qualification", "Proposal", "Negotiation", "Closed Won"};

json describe() {
    json fields = json::array();
    fields.push_back({{"name", "Id"},
                      {"label", "Record ID"},
                      {"type", "id"},
                      {"filterable", true},
                      {"sortable", true},
                      {"nillable", false}});
    for (const auto& f : kFields) {
        json field = {{"name", f.name},     {"label", std::string(f.name) + " label"},
                      {"type", f.type},     {"filterable", true},
                      {"sortable", true},   {"nillable", std::string(f.name) != "Name"},
                      {"updateable", true}, {"createable", true}};
        if (std::string(f.type) == "picklist") {
            field["restrictedPicklist"] = true;
            for (const char* stage : kStages)
                field["picklistValues"].push_back({{"value", stage}, {"active", true}});
        }
        fields.push_back(std::move(field));
    }
    return {{"name", "Bench__c"}, {"label", "Bench"}, {"queryable", true}, {"fields", fields}};
}

// Four base-36 characters: 500 of them in one query stay inside the loopback server's 8,192-byte request
// line (real 18-character ids make a URL of about 14,000 bytes, which the fake org's server refuses).
std::string record_id(size_t n) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(4, '0');
    for (size_t i = 4; i-- > 0; n /= 36)
        out[i] = kDigits[n % 36];
    return out;
}

// Salesforce's value of field f of record n, and the cell a read-back file holds for it.
json salesforce_value(size_t n, size_t f) {
    std::string type = kFields[f].type;
    if (type == "currency" || type == "double" || type == "percent")
        return static_cast<double>(n % 9973) + 0.25;
    if (type == "int") return static_cast<int64_t>(n % 500);
    if (type == "boolean") return n % 3 == 0;
    if (type == "date") return "2024-" + std::string(n % 2 ? "03" : "11") + "-1" + std::to_string(n % 10);
    if (type == "datetime") return "2024-01-15T10:" + std::to_string(10 + n % 50) + ":00.000+0000";
    if (type == "picklist") return kStages[n % 5];
    return std::string(kFields[f].name) + " value of record " + std::to_string(n);
}

json cell_value(size_t n, size_t f) {
    json value = salesforce_value(n, f);
    std::string type = kFields[f].type;
    bool changed = n % 10 == 0 && f == n % 19;
    if (type == "currency" || type == "double" || type == "percent")
        return std::to_string(n % 9973) + (changed ? ".75" : ".25");
    if (type == "int") return std::to_string(n % 500 + (changed ? 1 : 0));
    if (type == "boolean") return (value.get<bool>() != changed) ? "true" : "false";
    if (type == "datetime")
        return "2024-01-15T10:" + std::to_string(10 + n % 50) + (changed ? ":30Z" : ":00Z");
    if (type == "picklist") return changed ? kStages[(n + 1) % 5] : kStages[n % 5];
    if (changed) return value.get<std::string>() + " edited";
    return value;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User and system seconds of the calling thread.
std::pair<double, double> thread_user_system() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
            usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

}  // namespace

int main() {
    testing::TempDir dir;
    DbHandle db = bench::open_bench_database(dir.path());
    testing::FakeSalesforceOrg org;
    org.set_describe("Bench__c", describe());
    testing::FakeRecordTable table;
    table.set_keep_replies(true);
    table.serve(org, "Bench__c");

    const long rss_start = bench::status_kib("VmRSS:");
    ImportedFile file;
    file.columns.push_back("Id");
    for (const auto& f : kFields)
        file.columns.push_back(f.name);
    file.rows.reserve(kRows);
    for (size_t n = 0; n < kRows; ++n) {
        json row = {{"Id", record_id(n)}};
        for (size_t f = 0; f < std::size(kFields); ++f)
            row[kFields[f].name] = cell_value(n, f);
        file.rows.push_back(std::move(row));
    }
    file.row_count = kRows;
    file.format = "csv";
    const long file_kib = bench::status_kib("VmRSS:") - rss_start;
    for (size_t n = 0; n < kRows; ++n) {
        json record = {{"Id", record_id(n)}};
        for (size_t f = 0; f < std::size(kFields); ++f)
            record[kFields[f].name] = salesforce_value(n, f);
        table.put(std::move(record));
    }

    SalesforceEnv env = testing::connect_fake_org(org, db, "bench");

    // Warm-up: the fake org builds and keeps its replies.
    {
        auto warm = diff_against_salesforce(env, db, "bench", "Bench__c", file);
        if (!warm.ok()) {
            std::fprintf(stderr, "diff: %s\n", warm.error().message.c_str());
            return 1;
        }
    }
    // What the warm-up freed goes back to the system, so the peak below is this run's own.
    malloc_trim(0);

    const long rss_before = bench::status_kib("VmRSS:");
    const bool peak_reset = bench::reset_peak();
    const double cpu0 = thread_cpu_seconds(), process0 = process_cpu_seconds();
    const auto [user0, system0] = thread_user_system();
    const auto wall0 = std::chrono::steady_clock::now();
    auto result = diff_against_salesforce(env, db, "bench", "Bench__c", file);
    const double cpu = thread_cpu_seconds() - cpu0, process = process_cpu_seconds() - process0;
    const auto [user1, system1] = thread_user_system();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const long peak = peak_reset ? bench::status_kib("VmHWM:") : 0;
    if (!result.ok()) {
        std::fprintf(stderr, "diff: %s\n", result.error().message.c_str());
        return 1;
    }

    // The same queries alone: what fetching and parsing the replies costs of the total.
    const double fetch0 = thread_cpu_seconds();
    for (const auto& query : table.queries()) {
        auto page = run_soql(env, db, "bench", query.soql);
        if (!page.ok()) {
            std::fprintf(stderr, "run_soql: %s\n", page.error().message.c_str());
            return 1;
        }
    }
    const double fetch = thread_cpu_seconds() - fetch0;

    std::printf("rows: %llu (modified %llu, unchanged %llu); queries per review: %zu\n",
                static_cast<unsigned long long>(result->total_rows),
                static_cast<unsigned long long>(result->modified_count),
                static_cast<unsigned long long>(result->unchanged_count), table.queries().size());
    std::printf(
        "our CPU time (calling thread): %.3f s (target < 1 s; user %.3f s, system %.3f s, the system "
        "time mostly page faults), of which %.3f s fetching and parsing the query replies (run_soql "
        "alone)\n",
        cpu, user1 - user0, system1 - system0, fetch);
    std::printf("process CPU time (with the fake org's threads): %.3f s; wall time: %.3f s\n", process, wall);
    if (peak_reset) {
        const long own = peak - rss_before;
        std::printf(
            "memory: the file's rows %.1f MiB; the review's own peak %.1f MiB; the process at start "
            "%.1f MiB; together %.1f MiB (target < 500 MB). The process peak with the fake org's "
            "tables and kept replies: %.1f MiB\n",
            file_kib / 1024.0, own / 1024.0, rss_start / 1024.0, (rss_start + file_kib + own) / 1024.0,
            peak / 1024.0);
    } else {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("memory: peak RSS of the process %.1f MiB (the peak could not be reset)\n",
                    usage.ru_maxrss / 1024.0);
    }
    return 0;
}
