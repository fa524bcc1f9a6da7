// The stale-records and inactive-owners audits over a 200,000-record org (40,000 accounts, 80,000
// contacts, 80,000 opportunities; 2,000 owners, 300 of them deactivated) in the DuckDB-backed fake org,
// end to end through the REST client over loopback HTTP, beside DuckDB running the statements the fake
// ran, on the same file, each side on a fresh open of it (four DuckDB threads each). Prints both times and
// their ratio per audit, the best of three interleaved rounds. Target: each audit within 2x of DuckDB.
// BENCH_VERBOSE=1 also prints the time of every query on both sides.
#include "admin/admin_org.h"
#include "admin/inactive_owners.h"
#include "admin/stale_records.h"
#include "common/process_stats.h"
#include "core/db_handle.h"
#include "data_pool/duckdb.h"
#include "support/duckdb_org.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using testing::DuckDbOrg;
using testing::DuckOrgStatement;

const testing::OrgSize kSize{20260316, 2000, 300, 40000, 80000, 80000};
// Both sides open the file alike.
const std::vector<std::pair<std::string, std::string>> kOpenOptions = {{"threads", "4"}};

struct Audit {
    const char* name;
    std::function<Status(const AdminOrg&)> run;
};

[[noreturn]] void fail(const char* step, const AppError& error) {
    std::fprintf(stderr, "%s: %s %s\n", step, error.code.c_str(), error.message.c_str());
    std::exit(1);
}

// One audit end to end over HTTP; gives the seconds and the statements the fake ran.
double run_audit(const Audit& audit, const std::string& file, const DbHandle& db,
                 const std::string& connection, std::vector<DuckOrgStatement>& statements) {
    auto org = DuckDbOrg::open(file, testing::kDuckOrgToday, kOpenOptions);
    if (!org.ok()) fail("open the org", org.error());
    double seconds = 0;
    {
        testing::FakeSalesforceOrg fake;
        org.value()->serve_on(fake);
        SalesforceEnv env = testing::connect_fake_org(fake, db, connection);
        AdminOrg admin = connected_admin_org(env, db, connection);
        if (std::getenv("BENCH_VERBOSE")) {
            admin.run_soql = [inner = admin.run_soql](const std::string& soql) {
                auto one = std::chrono::steady_clock::now();
                auto result = inner(soql);
                std::printf("    http %.1f ms %s\n", bench::seconds_since(one) * 1000,
                            soql.substr(0, 80).c_str());
                return result;
            };
        }
        auto started = std::chrono::steady_clock::now();
        Status done = audit.run(admin);
        seconds = bench::seconds_since(started);
        if (!done.ok()) fail(audit.name, done.error());
    }
    statements = org.value()->statements();
    return seconds;
}

double run_direct(const std::string& file, const std::vector<DuckOrgStatement>& statements, size_t& rows) {
    auto db = duck::Database::open(file, kOpenOptions);
    if (!db.ok()) fail("open the file", db.error());
    auto conn = duck::Connection::connect(db.value());
    if (!conn.ok()) fail("connect", conn.error());
    rows = 0;
    auto started = std::chrono::steady_clock::now();
    for (const auto& statement : statements) {
        auto one = std::chrono::steady_clock::now();
        auto result = testing::run_duck_statement(conn.value(), statement);
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("    %.1f ms %s\n", bench::seconds_since(one) * 1000,
                        statement.sql.substr(0, 90).c_str());
        if (!result.ok()) fail("statement", result.error());
        rows += result.value().row_count();
    }
    return bench::seconds_since(started);
}

// The audits as their commands run them, with their default objects; the result is checked so a run that
// found nothing (a broken route, say) cannot pass for a fast one.
Status stale_records(const AdminOrg& org) {
    QV_TRY_ASSIGN(StaleRecordsResult result,
                  analyse_stale_records(org, utc_today(), kDefaultInactiveDays, default_stale_objects()));
    if (result.categories.empty() || !result.skipped_objects.empty() || result.owners.empty())
        return make_app_error(codes::kValidation, "the stale-records audit found nothing");
    std::printf("  stale records: %llu flags in %zu categories over %zu owners\n",
                static_cast<unsigned long long>(result.total_flags), result.categories.size(),
                result.owners.size());
    return ok_status();
}

Status inactive_owners(const AdminOrg& org) {
    QV_TRY_ASSIGN(InactiveOwnersResult result,
                  analyse_inactive_owners(org, default_inactive_owner_objects()));
    if (result.groups.empty() || !result.skipped_objects.empty())
        return make_app_error(codes::kValidation, "the inactive-owners audit found nothing");
    std::printf("  inactive owners: %llu users, %llu records in %zu groups\n",
                static_cast<unsigned long long>(result.inactive_user_count),
                static_cast<unsigned long long>(result.total_records), result.groups.size());
    return ok_status();
}

}  // namespace

int main() {
    testing::TempDir dir;
    const std::string file = (dir / "big_org.duckdb").string();
    {
        auto started = std::chrono::steady_clock::now();
        auto org = DuckDbOrg::open(file, testing::kDuckOrgToday, kOpenOptions);
        if (!org.ok()) fail("create the org", org.error());
        Status seeded = org.value()->seed(kSize);
        if (!seeded.ok()) fail("seed the org", seeded.error());
        std::printf(
            "org: %zu users (%zu deactivated), %zu accounts, %zu contacts, %zu opportunities, seeded in "
            "%.2f s\n",
            kSize.users, kSize.inactive_users, kSize.accounts, kSize.contacts, kSize.opportunities,
            bench::seconds_since(started));
    }
    DbHandle db = bench::open_bench_database(dir.path());
    const Audit audits[] = {{"stale records", stale_records}, {"inactive owners", inactive_owners}};
    int connection = 0;
    // The machine is shared, so each side runs three times, interleaved, and its best time counts.
    constexpr int kRounds = 3;
    for (const auto& audit : audits) {
        double ours = 1e9, direct = 1e9;
        size_t queries = 0, rows = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<DuckOrgStatement> statements;
            ours =
                std::min(ours, run_audit(audit, file, db, "big" + std::to_string(++connection), statements));
            direct = std::min(direct, run_direct(file, statements, rows));
            queries = statements.size();
        }
        std::printf(
            "%s: %zu queries (%zu rows); audit over HTTP %.1f ms, DuckDB direct %.1f ms (best of %d): "
            "%.2fx (target <= 2x)\n",
            audit.name, queries, rows, ours * 1000, direct * 1000, kRounds, ours / direct);
    }
    return 0;
}
