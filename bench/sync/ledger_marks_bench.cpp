// Reviewing a file of 50,000 new rows (an Id column left empty and 8 fields) against the loopback fake
// org, through the review the Update CRM screen asks for: first with an empty ledger, then after a push
// of those 50,000 rows (the same file, so every row is marked), and then a copy of the file saved under
// another name (every row marked by its values), and a file of 50,000 other new rows (the ledger holds
// 50,000 creates, none of them equal). Prints the wall time of each review, best and median of nine taken
// in turns, and their ratios to the same review without a ledger. Target: the reviews after the push
// within 1.2x of it.
#include "common/process_stats.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"
#include "sync/diff_rows.h"
#include "sync/ledger_marks.h"
#include "sync/marked_review.h"
#include "sync/sync_push.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvel;
using nlohmann::json;

constexpr std::size_t kRows = 50000;
const char* const kFields[] = {"Name",     "Text1__c", "Text2__c", "Email__c",
                               "Phone__c", "City__c",  "Note__c",  "Code__c"};

json describe() {
    json fields = json::array();
    fields.push_back({{"name", "Id"},
                      {"label", "Record ID"},
                      {"type", "id"},
                      {"filterable", true},
                      {"sortable", true},
                      {"nillable", false}});
    for (const char* name : kFields)
        fields.push_back({{"name", name},
                          {"label", std::string(name) + " label"},
                          {"type", "string"},
                          {"filterable", true},
                          {"sortable", true},
                          {"nillable", true},
                          {"updateable", true},
                          {"createable", true}});
    return {{"name", "Bench__c"}, {"label", "Bench"}, {"queryable", true}, {"fields", fields}};
}

void write_file(const std::filesystem::path& path, const char* kind = "new row") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Id";
    for (const char* name : kFields)
        out << ',' << name;
    out << '\n';
    for (std::size_t n = 0; n < kRows; ++n) {
        for (const char* name : kFields)
            out << ',' << name << " of " << kind << ' ' << n;
        out << '\n';
    }
}

// The wall time of one review, and its text.
std::pair<double, std::string> time_review(const SalesforceEnv& env, const DbHandle& db,
                                           const std::filesystem::path& path) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = read_diff_rows(path.string(), DateLocale::Iso);
    if (!rows.ok()) {
        std::fprintf(stderr, "read: %s\n", rows.error().message.c_str());
        std::exit(1);
    }
    auto text = write_marked_review(env, db, {"bench", "Bench__c", path.string(), DateLocale::Iso}, **rows);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!text.ok()) {
        std::fprintf(stderr, "review: %s\n", text.error().message.c_str());
        std::exit(1);
    }
    return {wall, std::move(*text)};
}

std::size_t marks_in(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("\"kind\":\"created\""); at != std::string::npos;
         at = text.find("\"kind\":\"created\"", at + 1))
        ++n;
    return n;
}

}  // namespace

int main() {
    testing::TempDir dir;
    testing::TempDir other_dir;
    // One database never pushed to (the anchor's) and one after the push, reviewed in turns, so that the
    // load of a shared machine falls on both alike.
    DbHandle empty = bench::open_bench_database(dir.path());
    DbHandle db = bench::open_bench_database(other_dir.path());
    testing::FakeSalesforceOrg org;
    org.set_describe("Bench__c", describe());
    SalesforceEnv empty_env = testing::connect_fake_org(org, empty, "bench");
    SalesforceEnv env = testing::connect_fake_org(org, db, "bench");
    const std::filesystem::path file = dir.path() / "new_rows.csv";
    const std::filesystem::path copy = dir.path() / "new_rows copy.csv";
    const std::filesystem::path others = dir.path() / "other_rows.csv";
    write_file(file);
    write_file(others, "other row");
    std::filesystem::copy_file(file, copy);

    // The push of every row of the file.
    auto rows = read_diff_rows(file.string(), DateLocale::Iso);
    auto reviewed = marked_review(env, db, {"bench", "Bench__c", file.string(), DateLocale::Iso}, **rows);
    if (!reviewed.ok()) return 1;
    auto pushed = run_sync_push(env, db, std::move(*reviewed), file.string(), std::nullopt);
    if (!pushed.ok() || pushed->inserted_count != kRows) {
        std::fprintf(stderr, "push failed\n");
        return 1;
    }

    constexpr int kRounds = 9;
    // Each review's times, in the order: anchor, same file, copy, the other rows' anchor, other rows.
    std::vector<double> times[5];
    std::size_t sizes[2] = {0, 0}, marked[3] = {0, 0, 0};
    for (int round = 0; round < kRounds; ++round) {
        auto [a, a_text] = time_review(empty_env, empty, file);
        auto [s, s_text] = time_review(env, db, file);
        auto [c, c_text] = time_review(env, db, copy);
        auto [ao, ao_text] = time_review(empty_env, empty, others);
        auto [u, u_text] = time_review(env, db, others);
        for (const auto& [at, wall] : {std::pair{0, a}, {1, s}, {2, c}, {3, ao}, {4, u}})
            times[at].push_back(wall);
        sizes[0] = a_text.size();
        sizes[1] = s_text.size();
        marked[0] = marks_in(s_text);
        marked[1] = marks_in(c_text);
        marked[2] = marks_in(u_text);
    }
    double best[5], median[5];
    for (int i = 0; i < 5; ++i) {
        std::sort(times[i].begin(), times[i].end());
        best[i] = times[i].front();
        median[i] = times[i][times[i].size() / 2];
    }
    std::printf(
        "rows: %zu new; review text %zu bytes without a ledger, %zu after the push; best (median) of %d\n",
        kRows, sizes[0], sizes[1], kRounds);
    std::printf("review without a ledger (anchor): %.3f s (%.3f s)\n", best[0], median[0]);
    auto print = [&](const char* what, int at, int anchor, std::size_t n) {
        std::printf("%s: %.3f s (%.3f s); %.2fx (%.2fx); %zu rows marked\n", what, best[at], median[at],
                    best[at] / best[anchor], median[at] / median[anchor], n);
    };
    print("review of the same file after the push", 1, 0, marked[0]);
    print("review of a copy after the push", 2, 0, marked[1]);
    std::printf("review of 50,000 other new rows without a ledger (their anchor): %.3f s (%.3f s)\n", best[3],
                median[3]);
    print("review of 50,000 other new rows after the push", 4, 3, marked[2]);
    std::printf("target: each within 1.2x of its anchor\n");
    return 0;
}
