// The live-sheet pull and the review after it, over a loopback fake org serving 20-field Account pages of
// 2,000 (default 100,000 records; the first argument gives another count, and a second argument "pull"
// leaves the review out), with Calc stood in by a bridge
// that answers at once. Each beside its anchor, in the same run: the same pages (for the review, the same
// Id batches) read with simdjson and nothing kept.
// Targets at 100,000: peak memory growth at most 3x the JSON the org sent, and time at most twice the
// anchor's. At 1,000,000: a bounded peak (the same 3x).
#include "common/process_stats.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "excel_live/live_pull.h"
#include "excel_live/live_review.h"
#include "query/flatten.h"
#include "salesforce/soql_pages.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
constexpr std::size_t kPageSize = 2000, kFields = 20;

// Four base-36 characters: 500 of them in one of the review's queries stay inside the loopback server's
// 8,192-byte request line, which real 18-character ids would pass.
std::string account_id(std::size_t n) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(4, '0');
    for (std::size_t i = 4; i-- > 0; n /= 36)
        out[i] = kDigits[n % 36];
    return out;
}

nlohmann::json account(std::size_t n) {
    nlohmann::json record = {
        {"attributes",
         {{"type", "Account"}, {"url", "/services/data/v62.0/sobjects/Account/" + account_id(n)}}},
        {"Id", account_id(n)}};
    for (std::size_t f = 0; f < kFields; ++f) {
        const std::string key = "Field" + std::to_string(f) + "__c";
        if (f % 4 == 0)
            record[key] = static_cast<double>(n) * 1.5;
        else if (f % 4 == 1)
            record[key] = n % 2 == 0;
        else if (f == 19)
            record["Owner"] = {{"attributes", {{"type", "User"}}},
                               {"Name", "Owner " + std::to_string(n % 50)}};
        else
            record[key] = "value " + std::to_string(n) + " of field " + std::to_string(f);
    }
    return record;
}

std::string select_list() {
    std::string out;
    for (std::size_t f = 0; f < kFields; ++f) {
        if (f) out += ", ";
        out += f == 19 ? std::string("Owner.Name") : "Field" + std::to_string(f) + "__c";
    }
    return out;
}

nlohmann::json describe() {
    nlohmann::json fields = nlohmann::json::array();
    fields.push_back({{"name", "Id"},
                      {"label", "Id"},
                      {"type", "id"},
                      {"updateable", false},
                      {"createable", false},
                      {"nillable", false},
                      {"filterable", true},
                      {"sortable", true},
                      {"length", 18}});
    for (std::size_t f = 0; f + 1 < kFields; ++f) {
        const char* type = f % 4 == 0 ? "double" : f % 4 == 1 ? "boolean" : "string";
        fields.push_back({{"name", "Field" + std::to_string(f) + "__c"},
                          {"label", "Field " + std::to_string(f)},
                          {"type", type},
                          {"nillable", true},
                          {"updateable", true},
                          {"createable", true},
                          {"filterable", true},
                          {"sortable", true},
                          {"length", f % 4 >= 2 ? 255 : 0}});
    }
    return {{"name", "Account"},
            {"label", "Account"},
            {"labelPlural", "Accounts"},
            {"queryable", true},
            {"fields", fields}};
}

// The org: the query's pages, rendered before anything is measured, and the review's Id batches made
// from each record's rendered text.
class AccountOrg {
  public:
    explicit AccountOrg(std::size_t records) : records_(records) {
        for (std::size_t n = 0; n < records; ++n)
            texts_.push_back(account(n).dump());
        const std::size_t pages = (records + kPageSize - 1) / kPageSize;
        for (std::size_t p = 0; p < pages; ++p) {
            std::string body = "{\"totalSize\":" + std::to_string(records) +
                               ",\"done\":" + (p + 1 == pages ? "true" : "false");
            if (p + 1 < pages)
                body +=
                    ",\"nextRecordsUrl\":\"" + testing::kQueryPath + "/page-" + std::to_string(p + 1) + "\"";
            body += ",\"records\":[";
            for (std::size_t n = p * kPageSize; n < std::min(records, (p + 1) * kPageSize); ++n) {
                if (n > p * kPageSize) body += ',';
                body += texts_[n];
            }
            body += "]}";
            json_bytes_ += body.size();
            pages_.push_back(std::move(body));
        }
        org_.set_describe("Account", describe());
        org_.set_query_handler([this](const testing::RecordedRequest& request) { return answer(request); });
    }
    testing::FakeSalesforceOrg& org() { return org_; }
    std::size_t json_bytes() const { return json_bytes_; }
    std::size_t batch_bytes() const {
        std::lock_guard lock(mutex_);
        return batch_bytes_;
    }
    std::vector<std::string> batch_queries() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

  private:
    testing::FakeReply answer(const testing::RecordedRequest& request) {
        const std::string locator = request.path.substr(testing::kQueryPath.size());
        if (locator.rfind("/page-", 0) == 0) return {200, pages_.at(std::stoul(locator.substr(6)))};
        const std::string q = request.params.count("q") ? request.params.at("q") : std::string();
        if (q.find(" IN (") == std::string::npos) return {200, pages_.at(0)};
        static const std::regex id("'([0-9a-z]{4})'");
        std::string body = "{\"done\":true,\"records\":[";
        std::size_t count = 0;
        for (std::sregex_iterator it(q.begin(), q.end(), id), end; it != end; ++it) {
            if (count++) body += ',';
            body += texts_.at(std::stoul((*it)[1], nullptr, 36));
        }
        body += "],\"totalSize\":" + std::to_string(count) + "}";
        std::lock_guard lock(mutex_);
        batches_.push_back(q);
        batch_bytes_ += body.size();
        return {200, body};
    }

    std::size_t records_;
    std::vector<std::string> texts_;
    std::vector<std::string> pages_;
    std::size_t json_bytes_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> batches_;
    std::size_t batch_bytes_ = 0;
    testing::FakeSalesforceOrg org_;
};

// Calc, answering at once: it lists what it opened, and reads back the grid it was given.
struct InstantCalc {
    std::mutex mutex;
    std::vector<std::string> open;
    std::string sheet;
    std::string read_text;  // the out.json of "read"
    BridgeJson links;

    BridgeCall call() {
        return [this](const std::string& op, const BridgeJson& in) -> Result<BridgeJson> {
            std::lock_guard lock(mutex);
            if (op == "host") return BridgeJson{{"installed", true}, {"visible", true}};
            if (op == "open") {
                const std::string path = in["path"];
                open.push_back(path.substr(path.rfind('/') + 1));
                return BridgeJson::object();
            }
            if (op == "status") {
                BridgeJson books = BridgeJson::array();
                for (const auto& name : open)
                    books.push_back({{"name", name}, {"sheets", {sheet}}, {"links", links}});
                return BridgeJson{{"running", true}, {"workbooks", books}};
            }
            // As the runner reads out.json: parsed whole from its text.
            if (op == "read") return BridgeJson::parse(read_text);
            return BridgeJson::object();
        };
    }
    // The calls whose answer is left as text: out.json's text read into a string, as the runner does.
    BridgeTextCall text_call() {
        return [this, json = call()](const std::string& op, const BridgeJson& in) -> Result<std::string> {
            if (op == "read") {
                std::lock_guard lock(mutex);
                return std::string(read_text);
            }
            QV_TRY_ASSIGN(BridgeJson out, json(op, in));
            return out.dump();
        };
    }
};

// The sheet as Calc reads it back: headings, then each record's cells, and the same as the base sheet.
std::string read_document(std::size_t records, const std::vector<std::string>& columns,
                          const BridgeJson& links, const std::string& sheet) {
    std::string grid = "[";
    grid += BridgeJson(columns).dump();
    for (std::size_t n = 0; n < records; ++n) {
        const RecordJson flat = flatten_query_record(account(n));
        BridgeJson row = BridgeJson::array();
        for (const auto& column : columns) {
            auto it = flat.find(column);
            row.push_back(it == flat.end() || it->is_null() ? BridgeJson(nullptr) : BridgeJson(*it));
        }
        grid += "," + row.dump();
    }
    grid += "]";
    return "{\"sheet\":" + BridgeJson(sheet).dump() + ",\"rows\":" + grid + ",\"links\":" + links.dump() +
           ",\"base\":" + grid + "}";
}

using Figures = bench::RunFigures;
using bench::measure_run;

// Every page read by simdjson and let go: the floor of any reader of these pages.
Status read_pages(const SalesforceEnv& env, const DbHandle& db, const std::string& soql, std::size_t& seen) {
    return run_soql_pages(env, db, "bench", soql, [&](simdjson::dom::array records, std::uint64_t) {
        seen += records.size();
        return ok_status();
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    testing::TempDir dir, documents;
    DbHandle db = bench::open_bench_database(dir.path());
    AccountOrg fake(records);
    SalesforceEnv env = testing::connect_fake_org(fake.org(), db, "bench");
    const std::string soql = "SELECT Id, " + select_list() + " FROM Account";
    const double json_mib = fake.json_bytes() / 1048576.0;
    std::printf("%zu records x %zu fields, %.1f MiB of JSON in pages of %zu\n", records, kFields, json_mib,
                kPageSize);

    std::size_t seen = 0;
    const Figures floor = measure_run([&] { (void)read_pages(env, db, soql, seen); });
    std::printf("anchor, pages read with simdjson: %.3f s, peak growth %.1f MiB (%.2fx JSON)\n",
                floor.seconds, floor.growth_mib, floor.growth_mib / json_mib);

    InstantCalc calc;
    LivePullEnv pull_env{env,
                         calc.call(),
                         [&]() -> Result<std::filesystem::path> { return documents.path(); },
                         {std::chrono::milliseconds(30'000), std::chrono::milliseconds(5)}};
    std::uint64_t progress_events = 0;
    pull_env.progress = [&](std::uint64_t, std::uint64_t) { ++progress_events; };
    calc.sheet = "Accounts";
    Result<LivePullResult> pulled = make_app_error(codes::kValidation, "not run");
    const Figures pull =
        measure_run([&] { pulled = excel_live_pull(pull_env, db, "bench", soql, std::nullopt); });
    if (!pulled.ok()) {
        std::fprintf(stderr, "pull: %s\n", pulled.error().message.c_str());
        return 1;
    }
    const double reading = pulled->salesforce_ms / 1000.0;
    std::printf(
        "excel_live_pull: %.3f s in all, peak growth %.1f MiB (%.2fx JSON, target <= 3x); %llu progress "
        "events\n  reading the records (salesforce_ms, with the describe): %.3f s (%.2fx the anchor, "
        "target <= 2x); writing and opening the coloured workbook (excel_ms): %.3f s\n",
        pull.seconds, pull.growth_mib, pull.growth_mib / json_mib,
        static_cast<unsigned long long>(progress_events), reading, reading / floor.seconds,
        pulled->excel_ms / 1000.0);

    if (argc > 2 && std::string(argv[2]) == "pull") return 0;  // the review left out (a large run)

    // The review: Calc reads back the grid it was given, the base comes from the stored snapshot, and
    // Salesforce's present values come in Id batches.
    std::string snapshot;
    {
        auto guard = lock_db(db);
        (void)db_query(*guard, "SELECT id FROM live_snapshots", {}, [&](Statement& row) {
            snapshot = row.column_text(0);
            return false;
        });
    }
    std::vector<std::string> columns = {"Id"};
    for (std::size_t f = 0; f < kFields; ++f)
        columns.push_back(f == 19 ? std::string("Owner.Name") : "Field" + std::to_string(f) + "__c");
    calc.links =
        BridgeJson::array({BridgeJson::array({"sheet", "connection_id", "connection_name", "object_name",
                                              "soql", "pulled_at", "record_count", "snapshot_id"}),
                           BridgeJson::array({pulled->sheet, "bench", "Bench", "Account", soql,
                                              "2026-01-01T00:00:00Z", std::to_string(records), snapshot})});
    calc.read_text = read_document(records, columns, calc.links, pulled->sheet);
    const double read_mib = calc.read_text.size() / 1048576.0;
    malloc_trim(0);

    LiveSheetEnv review_env{env, calc.call(), calc.text_call()};
    Result<DiffResult> reviewed = make_app_error(codes::kValidation, "not run");
    const Figures review = measure_run([&] {
        reviewed = excel_live_diff(review_env, db, pulled->workbook, pulled->sheet, "bench", "Account");
    });
    if (!reviewed.ok()) {
        std::fprintf(stderr, "review: %s\n", reviewed.error().message.c_str());
        return 1;
    }
    const double batch_mib = fake.batch_bytes() / 1048576.0;
    const std::vector<std::string> batches = fake.batch_queries();
    seen = 0;
    const Figures batch_floor = measure_run([&] {
        for (const std::string& q : batches)
            (void)read_pages(env, db, q, seen);
    });
    std::printf("anchor, the review's %zu Id batches read with simdjson: %.3f s, peak growth %.1f MiB\n",
                batches.size(), batch_floor.seconds, batch_floor.growth_mib);
    std::printf(
        "excel_live_diff: %.3f s (%.2fx the anchor), peak growth %.1f MiB (%.2fx the pull's JSON, "
        "target <= 3x; the review also reads %.1f MiB of Id batches and a %.1f MiB sheet); %zu rows, "
        "base %s\n",
        review.seconds, review.seconds / batch_floor.seconds, review.growth_mib, review.growth_mib / json_mib,
        batch_mib, read_mib, reviewed->rows.size(), reviewed->base_snapshot ? "found" : "MISSING");
    return 0;
}
