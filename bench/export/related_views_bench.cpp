// Related-object views too large for their caps, over a loopback fake org serving 20-field pages of
// 2,000: the workbook export of an anchor query of 300,000 Accounts (cap 500), of 500 Accounts fanning
// out to 1,000,000 Contacts (cap 100,000 rows) with true totals and with totals that say only what the
// page holds (so the children must be counted as they arrive), and a relational pool of 2,000 Accounts
// fanning out to 1,000,000 Contacts (cap 500,000). Each refusal beside its anchor in the same run: the
// same pages read with simdjson and nothing kept.
// Targets: 300,000 anchors refused in under 3 s and 300 MiB; 1,000,000 children under 600 MiB.
#include "common/process_stats.h"
#include "data_pool/pool_from_source.h"
#include "export/workbook_export.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
constexpr std::size_t kPageSize = 2000, kFields = 20;

std::string record_text(const std::string& object, std::size_t n) {
    nlohmann::json record = {
        {"attributes", {{"type", object}}},
        {"Id", (object == "Account" ? "001" : "003") + std::to_string(100000000000000 + n)},
        {"AccountId", "001" + std::to_string(100000000000000 + n % 500)}};
    for (std::size_t f = 0; f < kFields - 2; ++f) {
        const std::string key = "Field" + std::to_string(f) + "__c";
        if (f % 3 == 0)
            record[key] = static_cast<double>(n) * 1.5;
        else if (f % 3 == 1)
            record[key] = n % 2 == 0;
        else
            record[key] = "value " + std::to_string(n) + " of field " + std::to_string(f);
    }
    return record.dump();
}

// One query's pages: `pages` of `per_page` records, "totalSize" `total`. Every page holds the same
// records (rendered once), so the org costs next to nothing beside the reader.
struct Paged {
    Paged() = default;
    Paged(std::string object_name, std::size_t page_count, std::uint64_t total_size, std::size_t per)
        : object(std::move(object_name)), pages(page_count), total(total_size), per_page(per) {
        for (std::size_t r = 0; r < per_page; ++r) {
            if (r) records += ',';
            records += record_text(object, r);
        }
    }
    std::string object;
    std::size_t pages = 0;
    std::uint64_t total = 0;
    std::size_t per_page = 0;
    std::string records;
    std::string page(std::size_t index, const std::string& prefix) const {
        std::string body = "{\"totalSize\":" + std::to_string(total) +
                           ",\"done\":" + (index + 1 == pages ? "true" : "false");
        if (index + 1 < pages)
            body += ",\"nextRecordsUrl\":\"" + testing::kQueryPath + "/" + prefix + "-" +
                    std::to_string(index + 1) + "\"";
        return body + ",\"records\":[" + records + "]}";
    }
};

class ViewOrg {
  public:
    ViewOrg() {
        org_.set_query_handler([this](const testing::RecordedRequest& request) {
            ++served_;
            const std::string locator = request.path.substr(testing::kQueryPath.size());
            if (locator.rfind("/anchor-", 0) == 0)
                return testing::FakeReply{200, anchor.page(std::stoul(locator.substr(8)), "anchor")};
            if (locator.rfind("/child-", 0) == 0)
                return testing::FakeReply{200, child.page(std::stoul(locator.substr(7)), "child")};
            const std::string& q = request.params.at("q");
            if (q.find("FROM Account") != std::string::npos)
                return testing::FakeReply{200, anchor.page(0, "anchor")};
            return testing::FakeReply{200, child.page(0, "child")};
        });
    }
    testing::FakeSalesforceOrg& org() { return org_; }
    Paged anchor, child;
    std::atomic<std::size_t> served_{0};

  private:
    testing::FakeSalesforceOrg org_;
};

using Figures = bench::RunFigures;
using bench::measure_run;

ViewDefinition view() {
    RelatedSpec contacts{
        "Contact", "AccountId", std::nullopt, {"Field0__c", "Field1__c", "Field2__c"}, std::nullopt};
    return ViewDefinition{"Account", "SELECT Id, Field0__c FROM Account", {contacts}};
}

}  // namespace

int main() {
    testing::TempDir dir;
    DbHandle db = bench::open_bench_database(dir.path());
    ViewOrg fake;
    SalesforceEnv env = testing::connect_fake_org(fake.org(), db, "bench");

    // Every page of the anchor query (or of one child batch) read with simdjson, nothing kept.
    auto read_all = [&](const std::string& soql) {
        std::size_t seen = 0;
        (void)run_soql_pages(env, db, "bench", soql, [&](simdjson::dom::array records, std::uint64_t) {
            seen += records.size();
            return ok_status();
        });
        return seen;
    };
    auto export_view = [&](Result<std::uint64_t>& out) {
        WorkbookRequest request{"bench",        "Bench",
                                "Account",      view().anchor_soql,
                                view().related, (dir.path() / "view.xlsx").string()};
        out = export_workbook(
            [&](const ViewDefinition& v) {
                return expand_view(env, db, "bench", v, kWorkbookMaxAnchors, kWorkbookMaxRows);
            },
            [&](const std::string& object) { return describe_sobject(env, db, "bench", object); }, request,
            [] { return std::int64_t{0}; });
    };
    auto report = [&](const char* what, const Figures& anchor, const Figures& target, std::size_t served,
                      const Result<std::uint64_t>& outcome, const char* target_text) {
        std::printf(
            "%s\n  anchor, every page read with simdjson: %.3f s, peak growth %.1f MiB\n"
            "  refused in %.3f s, peak growth %.1f MiB, %zu pages served (%s): %s\n",
            what, anchor.seconds, anchor.growth_mib, target.seconds, target.growth_mib, served, target_text,
            outcome.ok() ? "NOT REFUSED" : outcome.error().message.c_str());
    };

    {
        fake.anchor = Paged("Account", 150, 300'000, kPageSize);
        fake.child = Paged("Contact", 1, 10, 10);
        const Figures anchor = measure_run([&] { (void)read_all(view().anchor_soql); });
        fake.served_ = 0;
        Result<std::uint64_t> out = std::uint64_t{0};
        const Figures target = measure_run([&] { export_view(out); });
        report("workbook export, an anchor query of 300,000 (cap 500)", anchor, target, fake.served_, out,
               "target < 3 s, < 300 MiB");
    }
    for (const bool true_totals : {true, false}) {
        // 500 anchors in three batches; each batch's query answers 167 pages (1,002,000 children in all).
        fake.anchor = Paged("Account", 1, 500, 500);
        fake.child =
            Paged("Contact", 167, true_totals ? std::uint64_t{334'000} : std::uint64_t{2000}, kPageSize);
        const Figures anchor = measure_run([&] {
            for (int batch = 0; batch < 3; ++batch)
                (void)read_all("SELECT AccountId, Id, Field0__c FROM Contact WHERE AccountId IN ('x')");
        });
        fake.served_ = 0;
        Result<std::uint64_t> out = std::uint64_t{0};
        const Figures target = measure_run([&] { export_view(out); });
        report(true_totals
                   ? "workbook export, 500 anchors fanning out to 1,000,000 children (cap 100,000)"
                   : "the same, with totals that tell only the page (children counted as they arrive)",
               anchor, target, fake.served_, out, "target < 600 MiB");
    }
    {
        // 2,000 anchors in ten batches, each 100,000 children.
        fake.anchor = Paged("Account", 1, 2000, 2000);
        fake.child = Paged("Contact", 50, 100'000, kPageSize);
        const Figures anchor = measure_run([&] {
            for (int batch = 0; batch < 10; ++batch)
                (void)read_all("SELECT AccountId, Id, Field0__c FROM Contact WHERE AccountId IN ('x')");
        });
        PoolSourceEnv pools;
        pools.pools_dir = [&]() -> Result<std::filesystem::path> { return dir.path(); };
        pools.run_soql = [&](const std::string& connection, const std::string& soql) {
            return run_soql(env, db, connection, soql);
        };
        pools.run_soql_pages = [&](const std::string& connection, const std::string& soql,
                                   const SoqlPageSink& sink, const SoqlTotalCheck& check) {
            return run_soql_pages(env, db, connection, soql, sink, check);
        };
        fake.served_ = 0;
        Result<DataPoolRow> pool = make_app_error(codes::kValidation, "not run");
        const Figures target =
            measure_run([&] { pool = create_relational_data_pool(pools, db, "bench", "Bench", view()); });
        Result<std::uint64_t> out =
            pool.ok() ? Result<std::uint64_t>(std::uint64_t{1}) : Result<std::uint64_t>(pool.error());
        report("relational pool, 2,000 anchors fanning out to 1,000,000 children (cap 500,000)", anchor,
               target, fake.served_, out, "target < 600 MiB");
    }
    return 0;
}
