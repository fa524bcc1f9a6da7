// A fake Salesforce org whose records live in a DuckDB file: User, Account, Contact and Opportunity
// tables, filled with generated records (deterministic for a seed and sizes) or with a test's own, and
// SOQL answered by rewriting each text to SQL (support/soql_rewrite.h) and writing the rows in the REST
// API's reply shape, in pages of 2,000. Served over HTTP by the loopback fake org (serve_on), so the real
// client talks to it; large orgs for benchmarks, small fixtures for tests.
#pragma once

#include "core/app_error.h"
#include "data_pool/duckdb.h"
#include "support/fake_salesforce.h"
#include "support/soql_rewrite.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// The day every date literal of the fake org is read against, and that generated dates lean on.
inline constexpr std::chrono::sys_days kDuckOrgToday{std::chrono::year{2026} / 3 / 16};

// How many records of each object to generate. Owners of accounts, contacts and opportunities are drawn
// from all users, the deactivated ones included.
struct OrgSize {
    std::uint64_t seed = 1;
    std::size_t users = 20;
    std::size_t inactive_users = 3;
    std::size_t accounts = 50;
    std::size_t contacts = 100;
    std::size_t opportunities = 100;
};

// A statement the org ran, as DuckDB received it.
struct DuckOrgStatement {
    std::string sql;
    std::vector<SqlParameter> parameters;
};

// Runs one statement with its parameters and gives DuckDB's result.
Result<duck::QueryResult> run_duck_statement(duck::Connection& conn, const DuckOrgStatement& statement);

class DuckDbOrg {
  public:
    // Opens the file at `path` (created when missing, with empty tables). `options` are DuckDB's open
    // options by name.
    static Result<std::unique_ptr<DuckDbOrg>> open(
        const std::string& path, std::chrono::sys_days today = kDuckOrgToday,
        const std::vector<std::pair<std::string, std::string>>& options = {});

    DuckDbOrg(const DuckDbOrg&) = delete;
    DuckDbOrg& operator=(const DuckDbOrg&) = delete;

    // Appends generated records; the same size and seed always write the same records.
    Status seed(const OrgSize& size);
    // Appends a test's records to one object: each a JSON object of field API names and values as the
    // REST API writes them (texts, numbers, booleans, dates as "YYYY-MM-DD", dateTimes as
    // "YYYY-MM-DD hh:mm:ss"); fields left out are null. Unknown objects and fields are refused.
    Status add(const std::string& object_name, const std::vector<nlohmann::json>& records);

    // The REST API's answer to GET .../query?q=<soql>: 200 with the first page, or 400 with Salesforce's
    // error list ({"message", "errorCode"}) for a query the rewriting refuses.
    FakeReply query(const std::string& soql);
    // The answer to GET .../query/<locator>, a locator taken from an earlier page's nextRecordsUrl.
    FakeReply next_page(const std::string& locator);

    // Answers the query routes of `org` from now on. The fake org must not outlive this object.
    void serve_on(FakeSalesforceOrg& org);

    // Every statement run for a query, in order.
    std::vector<DuckOrgStatement> statements() const;

  private:
    struct Cursor {
        std::vector<std::string> records;  // each record's JSON text
        std::size_t total = 0;
    };

    DuckDbOrg(duck::Database db, duck::Connection conn, std::chrono::sys_days today)
        : db_(std::move(db)), conn_(std::move(conn)), today_(today) {}
    Status append_rows(const OrgObject& object, const std::vector<std::vector<std::string>>& rows);
    FakeReply page(std::uint64_t cursor_id, std::size_t offset);

    duck::Database db_;
    duck::Connection conn_;
    std::chrono::sys_days today_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Cursor> cursors_;
    std::uint64_t next_cursor_ = 1;
    std::vector<DuckOrgStatement> statements_;
};

}  // namespace quorvel::testing
