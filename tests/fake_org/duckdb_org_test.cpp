// The DuckDB-backed fake org: SOQL texts and the rows they answer over loopback HTTP through the real
// client, the pages of a long answer, the forms it refuses, and the generated records.
#include "support/duckdb_org.h"
#include "admin/admin_org.h"
#include "admin/inactive_owners.h"
#include "core/db_handle.h"
#include "db/app_database.h"
#include "salesforce/rest_api.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel::testing {
namespace {

using nlohmann::json;

// Today is 2026-03-16: LAST_N_DAYS:90 starts on 2025-12-16.
std::vector<json> fixture_users() {
    // 005C has neither a Name nor a LastLoginDate, so both answer as null. The query table expects
    // "Name":null for it, and the audit test expects that owner to be shown as "Unknown".
    return {
        {{"Id", "005A"},
         {"Name", "Ana Active"},
         {"IsActive", true},
         {"LastLoginDate", "2026-03-15 08:00:00"}},
        {{"Id", "005B"},
         {"Name", "Ivan Inactive"},
         {"IsActive", false},
         {"LastLoginDate", "2025-01-01 10:00:00"}},
        {{"Id", "005C"}, {"IsActive", false}},
    };
}

// The rows sit on the edges the queries test. With LAST_N_DAYS:90 starting on 2025-12-16, 006E
// lies on the first day and is not before it, while 006F, one day earlier, is. 006B closes today,
// so "CloseDate < TODAY" must leave it out, and 006D has a null amount and a null activity date.
// Changing an amount, owner or date here changes expected sums and counts in several tests.
std::vector<json> fixture_opportunities() {
    auto opp = [](const char* id, const char* name, const char* owner, json amount, const char* close,
                  bool closed, json activity) {
        // IsWon takes the same value as IsClosed, so the one closed row, 006C, is also a won one.
        return json{
            {"Id", id},           {"Name", name},       {"OwnerId", owner}, {"Amount", amount},
            {"CloseDate", close}, {"IsClosed", closed}, {"IsWon", closed},  {"LastActivityDate", activity}};
    };
    // clang-format off
    return {
        opp("006A", "Overdue big",   "005A", 1000, "2026-03-01", false, "2025-11-01"),
        opp("006B", "Due today",     "005B", 500,  "2026-03-16", false, "2026-03-10"),
        opp("006C", "Closed old",    "005A", 2000, "2025-01-01", true,  "2025-01-01"),
        opp("006D", "No activity",   "005B", nullptr, "2026-06-01", false, nullptr),
        opp("006E", "Quiet 90 days", "005B", 250,  "2026-04-01", false, "2025-12-16"),
        opp("006F", "Quiet 91 days", "005C", 750,  "2026-05-01", false, "2025-12-15"),
    };
    // clang-format on
}

// Each test gets its own DuckDB file and application database, with the org answering through the
// fake Salesforce server. The tables start empty; a test fills them with add_fixture() or with
// org_->seed().
class DuckDbOrgTest : public ::testing::Test {
  protected:
    // The order matters: the org must be open before serve_on() hooks it to the server, and db_
    // must hold a connection before connect_fake_org() uses it. A failed ASSERT in SetUp makes
    // GoogleTest skip the test body, so no test runs against a null org_.
    void SetUp() override {
        auto opened = DuckDbOrg::open((dir_ / "org.duckdb").string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        org_ = std::move(opened).value();
        auto conn = open_app_database(dir_.path() / "app");
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        org_->serve_on(fake_);
        // The name "big" ties three places together: this connection, the admin() helper that
        // looks it up, and the "big-token" access token rejected in the paging test.
        env_ = connect_fake_org(fake_, db_, "big");
    }
    // An ASSERT in a helper leaves the helper and not the test that called it. If an insert fails
    // here the test goes on with fewer rows, so look at the first failure reported and not at the
    // ones after it.
    void add_fixture() {
        ASSERT_TRUE(org_->add("User", fixture_users()).ok());
        ASSERT_TRUE(org_->add("Opportunity", fixture_opportunities()).ok());
        // 001A was last active in January 2025, well before the 90-day line, and 001B has no
        // activity date. That is why the stale-account query counts one record for 005B and none
        // for 005A: a null date is not earlier than anything.
        ASSERT_TRUE(org_->add("Account", {{{"Id", "001A"},
                                           {"Name", "Acme"},
                                           {"OwnerId", "005B"},
                                           {"LastActivityDate", "2025-01-10"}},
                                          {{"Id", "001B"}, {"Name", "O'Brien & Sons"}, {"OwnerId", "005A"}}})
                        .ok());
        // AccountId and Email are left out on purpose: the query "AccountId = null AND Email =
        // null" must find this row.
        ASSERT_TRUE(org_->add("Contact", {{{"Id", "003A"}, {"Name", "Zoë Null"}, {"OwnerId", "005B"}}}).ok());
    }
    AdminOrg admin() { return connected_admin_org(env_, db_, "big"); }

    // Members are destroyed in reverse order, so the directory is declared first to outlive the
    // database files that org_ and db_ keep open inside it.
    TempDir dir_;
    std::unique_ptr<DuckDbOrg> org_;
    FakeSalesforceOrg fake_;  // after org_: stops serving before the org goes
    DbHandle db_;
    SalesforceEnv env_;
};

// Takes the "attributes" member off each record so that the tables below can list just the
// selected fields. The loop copies each record, which leaves the caller's answer whole. The result
// is an array, so comparing it also compares the order of the rows.
json without_attributes(const std::vector<RecordJson>& records) {
    json out = json::array();
    for (auto record : records) {
        record.erase("attributes");
        out.push_back(std::move(record));
    }
    return out;
}

// Each text goes through the client, HTTP, the rewrite and DuckDB, and comes back as JSON. The
// table covers the points where SOQL differs from plain SQL: text compares without regard to case,
// nulls sort first in ascending order, "!=" also matches null, and names come back in the schema's
// spelling.
TEST_F(DuckDbOrgTest, AnswersEachSoqlTextWithTheRowsSalesforceWould) {
    add_fixture();
    struct Case {
        // The backslash is doubled for C++, so 'O\\'Brien & Sons' reaches the org as O\'Brien, the
        // SOQL way to write a quote inside a text.
        const char* soql;
        // JSON text of the expected rows, in order. For 005B the count is 3 but the sum is 500 +
        // 250 = 750, since the null amount of 006D is counted by COUNT(Id) and skipped by SUM. An
        // aggregate without an alias is named expr0. For the login query, 07:00 at +02:00 is 05:00
        // UTC, so Ana's login at 08:00 UTC is later.
        const char* rows;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY GROUP BY OwnerId", R"([{"OwnerId":"005A","cnt":1,"amt":1000.0}])"},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId ORDER BY OwnerId", R"([{"OwnerId":"005A","cnt":1,"amt":1000.0},{"OwnerId":"005C","cnt":1,"amt":750.0}])"},
        {"SELECT Name, CloseDate, Amount FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY ORDER BY CloseDate ASC LIMIT 5", R"([{"Name":"Overdue big","CloseDate":"2026-03-01","Amount":1000.0}])"},
        {"SELECT Name, LastActivityDate, Amount FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:90 ORDER BY LastActivityDate ASC LIMIT 5", R"([{"Name":"Overdue big","LastActivityDate":"2025-11-01","Amount":1000.0},{"Name":"Quiet 91 days","LastActivityDate":"2025-12-15","Amount":750.0}])"},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId", R"([{"OwnerId":"005B","cnt":1}])"},
        {"SELECT Id, Name FROM User WHERE IsActive = false LIMIT 500", R"([{"Id":"005B","Name":"Ivan Inactive"},{"Id":"005C","Name":null}])"},
        {"SELECT Id, Name FROM User WHERE Id IN ('005A', '005C') ORDER BY Id", R"([{"Id":"005A","Name":"Ana Active"},{"Id":"005C","Name":null}])"},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE OwnerId IN ('005B', '005C') GROUP BY OwnerId ORDER BY COUNT(Id) DESC", R"([{"OwnerId":"005B","cnt":3,"amt":750.0},{"OwnerId":"005C","cnt":1,"amt":750.0}])"},
        {"select name from opportunity where name = 'DUE TODAY'", R"([{"Name":"Due today"}])"},
        {"SELECT Name FROM Account WHERE Name = 'O\\'Brien & Sons'", R"([{"Name":"O'Brien & Sons"}])"},
        {"SELECT Name FROM Account WHERE Name = '\\'; DROP TABLE Account; --'", R"([])"},
        {"SELECT Name FROM Contact WHERE AccountId = null AND Email = null", R"([{"Name":"Zoë Null"}])"},
        {"SELECT Name FROM Opportunity WHERE Amount != 1000 ORDER BY Name", R"([{"Name":"Closed old"},{"Name":"Due today"},{"Name":"No activity"},{"Name":"Quiet 90 days"},{"Name":"Quiet 91 days"}])"},
        {"SELECT Name FROM Opportunity WHERE (CloseDate = TODAY OR Amount > 1500) AND OwnerId NOT IN ('005C') ORDER BY Name", R"([{"Name":"Closed old"},{"Name":"Due today"}])"},
        {"SELECT Name FROM Opportunity WHERE NOT (IsClosed = false) OR CloseDate > NEXT_N_DAYS:60 ORDER BY Name", R"([{"Name":"Closed old"},{"Name":"No activity"}])"},
        {"SELECT COUNT(Id) n, MAX(LastActivityDate) m, MIN(CloseDate) FROM Opportunity", R"([{"n":6,"m":"2026-03-10","expr0":"2025-01-01"}])"},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Opportunity GROUP BY OwnerId HAVING COUNT(Id) > 1 ORDER BY OwnerId", R"([{"OwnerId":"005A","cnt":2},{"OwnerId":"005B","cnt":3}])"},
        {"SELECT Name FROM Opportunity WHERE CloseDate = THIS_QUARTER ORDER BY CloseDate", R"([{"Name":"Overdue big"},{"Name":"Due today"}])"},
        {"SELECT Name, Amount FROM Opportunity ORDER BY Amount LIMIT 1", R"([{"Name":"No activity","Amount":null}])"},
        {"SELECT Name FROM Opportunity WHERE IsClosed = false ORDER BY Amount DESC NULLS LAST, Name LIMIT 2", R"([{"Name":"Overdue big"},{"Name":"Quiet 91 days"}])"},
        {"SELECT Name FROM User WHERE LastLoginDate > 2026-03-15T07:00:00+02:00 OR LastLoginDate = YESTERDAY", R"([{"Name":"Ana Active"}])"},
        {"SELECT Name, IsActive, LastLoginDate FROM User WHERE Id = '005A'", R"([{"Name":"Ana Active","IsActive":true,"LastLoginDate":"2026-03-15T08:00:00.000+0000"}])"},
    };
    // clang-format on
    AdminOrg org = admin();
    // A query without ORDER BY is compared by position too: the inactive users are expected as
    // 005B, then 005C, the order in which they were added.
    for (const auto& c : cases) {
        auto answer = org.run_soql(c.soql);
        // ASSERT ends the whole table at the first query that fails, because there is no answer to
        // look into. A wrong answer is only an EXPECT, so the remaining queries still run.
        ASSERT_TRUE(answer.ok()) << c.soql << ": " << answer.error().message;
        // JSON objects compare by key whatever their order, and numbers compare by value, so 1000
        // and 1000.0 are equal here.
        EXPECT_EQ(without_attributes(answer->records), json::parse(c.rows)) << c.soql;
        EXPECT_EQ(answer->total_size, answer->records.size()) << c.soql;
    }
    // Plain records name their object and address; groups are AggregateResults.
    auto plain = org.run_soql("SELECT Name FROM opportunity WHERE Name = 'Due today'");
    ASSERT_TRUE(plain.ok());
    // The query says "opportunity" and does not select Id, yet the type has the schema's spelling
    // and the address ends in the record's Id. The rewrite makes this possible by adding "Id" to
    // the selected columns of a plain query.
    EXPECT_EQ(plain->records.at(0)["attributes"],
              json({{"type", "Opportunity"}, {"url", "/services/data/v62.0/sobjects/Opportunity/006B"}}));
    auto groups = org.run_soql("SELECT OwnerId, COUNT(Id) cnt FROM Account GROUP BY OwnerId");
    ASSERT_TRUE(groups.ok());
    EXPECT_EQ(groups->records.at(0)["attributes"], json({{"type", "AggregateResult"}}));
    auto count = org.run_soql("SELECT COUNT() FROM Opportunity WHERE IsClosed = false");
    ASSERT_TRUE(count.ok());
    // COUNT() without a field puts its result in the total and sends no records. Five of the six
    // opportunities are open; 006C is the closed one.
    EXPECT_EQ(count->total_size, 5u);
    EXPECT_TRUE(count->records.empty());
}

TEST_F(DuckDbOrgTest, AnAuditOverHttpFindsTheFixturesDeactivatedOwners) {
    add_fixture();
    auto result = analyse_inactive_owners(admin(), default_inactive_owner_objects());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->inactive_user_count, 2u);
    // Three opportunities, one account and one contact belong to 005B, and one opportunity belongs
    // to 005C: 3 + 1 + 1 + 1 = 6.
    EXPECT_EQ(result->total_records, 6u);
    // The comparison is on dumped text, so the order of members, the order of groups and the form
    // 750.0 all count. The expected side is parsed as ordered_json to keep its members as written
    // while dropping the line breaks. Accounts and contacts have no amount, hence null and not 0.
    EXPECT_EQ(inactive_owners_to_json(*result).dump(),
              nlohmann::ordered_json::parse(R"({"inactive_user_count":2,"total_records":6,"groups":[
                  {"object_name":"Opportunity","owner_id":"005B","owner_name":"Ivan Inactive","record_count":3,"total_amount":750.0},
                  {"object_name":"Account","owner_id":"005B","owner_name":"Ivan Inactive","record_count":1,"total_amount":null},
                  {"object_name":"Contact","owner_id":"005B","owner_name":"Ivan Inactive","record_count":1,"total_amount":null},
                  {"object_name":"Opportunity","owner_id":"005C","owner_name":"Unknown","record_count":1,"total_amount":750.0}],
                  "skipped_objects":[]})")
                  .dump());
}

TEST_F(DuckDbOrgTest, RefusesEveryOtherFormWithSalesforcesErrorAndRunsNothing) {
    add_fixture();
    struct Case {
        const char* soql;
        // The expected errorCode. Bad syntax and unsupported forms give MALFORMED_QUERY, an
        // unknown object gives INVALID_TYPE, and an unknown column or a value of the wrong type
        // gives INVALID_FIELD.
        const char* code;
        const char* says;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT Id FROM Opportunity WHERE Name LIKE 'A%'", "MALFORMED_QUERY", "operator not supported: LIKE"},
        {"SELECT Owner.Name FROM Opportunity", "MALFORMED_QUERY", "relationship fields are not supported: Owner"},
        {"SELECT Id FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact)", "MALFORMED_QUERY", "sub-selects are not supported"},
        {"SELECT Id FROM Lead", "INVALID_TYPE", "sObject type 'Lead' is not supported."},
        {"SELECT Nonsense__c FROM Account", "INVALID_FIELD", "No such column 'Nonsense__c' on entity 'Account'"},
        {"SELECT Id FROM Opportunity WHERE IsClosed = false AND Amount > 1 OR Amount < 0", "MALFORMED_QUERY", "AND and OR need parentheses when mixed"},
        {"SELECT Id FROM Opportunity WHERE CloseDate < '2026-01-01'", "INVALID_FIELD", "value of the wrong type for a date field"},
        {"SELECT Id FROM User WHERE LastLoginDate < 2026-01-01", "INVALID_FIELD", "value of the wrong type for a dateTime field"},
        {"SELECT OwnerId, Name, COUNT(Id) FROM Opportunity GROUP BY OwnerId", "MALFORMED_QUERY", "Field must be grouped or aggregated: Name"},
        {"SELECT Id FROM Opportunity; DROP TABLE \"User\"", "MALFORMED_QUERY", "unexpected character: ;"},
        {"SELECT Id FROM Opportunity LIMIT 5 OFFSET 5", "MALFORMED_QUERY", "OFFSET is not supported"},
        {"SELECT Id FROM Opportunity WHERE Name = 'open", "MALFORMED_QUERY", "a string literal is not closed"},
        {"SELECT lower(Name) FROM Account", "MALFORMED_QUERY", "function not supported: lower"},
        {"DELETE FROM Account", "MALFORMED_QUERY", "a query starts with SELECT"},
        {"SELECT Id FROM Opportunity WHERE CloseDate < LAST_N_DAYS", "MALFORMED_QUERY", "LAST_N_DAYS needs a whole number of days"},
        {"SELECT Id FROM Opportunity WHERE CloseDate = 2026-02-30", "MALFORMED_QUERY", "invalid date: 2026-02-30"},
        {"SELECT Id FROM Opportunity WHERE Amount > 5 GROUP", "MALFORMED_QUERY", "unexpected end of query"},
    };
    // clang-format on
    AdminOrg org = admin();
    // Taken after the fixture has been added and the admin org connected, so that statements run
    // by the setup are not counted against the refusals.
    const size_t ran = org_->statements().size();
    for (const auto& c : cases) {
        // Asks the org directly and not through the client, so the status and the raw error body
        // can be checked as the org wrote them.
        auto reply = org_->query(c.soql);
        EXPECT_EQ(reply.status, 400) << c.soql;
        auto body = json::parse(reply.body);
        // The error body is an array holding an object, hence at(0).
        EXPECT_EQ(body.at(0).at("errorCode"), c.code) << c.soql;
        EXPECT_NE(body.at(0).at("message").get<std::string>().find(c.says), std::string::npos)
            << c.soql << " said " << body.at(0).at("message");
    }
    // An unchanged count shows that each text was refused while it was being rewritten, before
    // DuckDB was given anything to run.
    EXPECT_EQ(org_->statements().size(), ran);
    // Over HTTP the client reports the org's refusal, and the tables are all still there.
    auto refused = org.run_soql("SELECT Id FROM Opportunity; DROP TABLE \"User\"");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "API_ERROR");
    EXPECT_NE(refused.error().message.find("SOQL failed (400"), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find("MALFORMED_QUERY"), std::string::npos);
    // User is the table the refused text tried to drop, so a good answer from it shows that the
    // second statement did not run.
    EXPECT_TRUE(org.run_soql("SELECT Id FROM User").ok());
}

TEST_F(DuckDbOrgTest, SendsLongAnswersInPagesOfTwoThousandThroughTheRealClient) {
    // The fifth number is the count of contacts. At 2000 records a page, 4500 make three pages:
    // 2000, 2000 and 500.
    ASSERT_TRUE(org_->seed({7, 5, 1, 0, 4500, 0}).ok());
    auto answer = admin().run_soql("SELECT Id, Name FROM Contact");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->total_size, 4500u);
    ASSERT_EQ(answer->records.size(), 4500u);
    // The number of records alone would not show a page sent twice in place of another; 4500
    // distinct Ids do.
    std::set<std::string> ids;
    for (const auto& record : answer->records)
        ids.insert(record.at("Id").get<std::string>());
    EXPECT_EQ(ids.size(), 4500u);
    // The first page comes from the query address itself and is asked for once. The other two come
    // from addresses below it.
    EXPECT_EQ(fake_.count("GET", "/services/data/v62.0/query"), 1u);
    size_t pages = 0;
    // Matched by prefix, because the rest of the locator differs from page to page.
    for (const auto& request : fake_.requests())
        if (request.path.rfind("/services/data/v62.0/query/01gDUCK", 0) == 0) ++pages;
    EXPECT_EQ(pages, 2u);

    // A page is served once, and a made-up locator is refused.
    EXPECT_EQ(org_->next_page("01gDUCK1-2000").status, 400);
    EXPECT_EQ(org_->next_page("01gDUCK99-2000").status, 400);
    EXPECT_EQ(org_->next_page("../x").status, 400);
    // Without a valid session the route answers 401 like every other.
    fake_.reject_access_token("big-token");
    // The client must report the lapsed session as a failure and not as an answer without records.
    auto lapsed = admin().run_soql("SELECT Id FROM Contact");
    ASSERT_FALSE(lapsed.ok());
}

TEST_F(DuckDbOrgTest, GeneratesTheSameRecordsForTheSameSeedAndTheSizesAsked) {
    // The seed comes first. The checks below tie 6 to the inactive users, 30 to the accounts, 60
    // to the contacts and 90 to the opportunities.
    const OrgSize size{42, 40, 6, 30, 60, 90};
    ASSERT_TRUE(org_->seed(size).ok());
    const char* digest =
        "SELECT COUNT(Id) n, SUM(Amount) amt, MIN(CloseDate) lo, MAX(LastActivityDate) hi FROM Opportunity";
    // Puts the same questions to whichever org it is given, so that three orgs can be compared as
    // single JSON values. The last query is ordered by owner, because otherwise the order of its
    // groups could differ between equal orgs.
    auto figures = [&](DuckDbOrg& org) {
        json out = json::array();
        for (const char* soql :
             {digest, "SELECT COUNT(Id) n FROM User WHERE IsActive = false",
              "SELECT COUNT(Id) n FROM Account", "SELECT COUNT(Id) n FROM Contact",
              "SELECT OwnerId, COUNT(Id) n FROM Contact GROUP BY OwnerId ORDER BY OwnerId"}) {
            auto reply = org.query(soql);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and would
            // not compile in a lambda that returns JSON.
            EXPECT_EQ(reply.status, 200) << soql << ": " << reply.body;
            out.push_back(json::parse(reply.body).at("records"));
        }
        return out;
    };
    json first = figures(*org_);
    // The first index is the question, the second the row of its answer.
    EXPECT_EQ(first[0][0]["n"], 90);
    EXPECT_EQ(first[1][0]["n"], 6);
    EXPECT_EQ(first[2][0]["n"], 30);
    EXPECT_EQ(first[3][0]["n"], 60);

    // A database file of its own, so the equal figures come from generating the records again and
    // not from reading the first ones back.
    auto again = DuckDbOrg::open((dir_ / "again.duckdb").string());
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again.value()->seed(size).ok());
    EXPECT_EQ(figures(*again.value()), first);

    auto other = DuckDbOrg::open((dir_ / "other.duckdb").string());
    ASSERT_TRUE(other.ok());
    // The sizes stay the same, so the difference has to come from generated values, such as
    // amounts, dates or the way contacts are spread over owners.
    OrgSize reseeded = size;
    reseeded.seed = 43;
    ASSERT_TRUE(other.value()->seed(reseeded).ok());
    EXPECT_NE(figures(*other.value()), first);
}

TEST(SoqlRewriteTest, WritesSchemaNamesAndDatesAndBindsEveryTextAndNumber) {
    // The query is written in lower case to show that the SQL takes its names from the schema. No
    // database is needed: the rewrite works on the text, the schema and the given day.
    auto q = rewrite_soql(
        "select ownerid, count(id) cnt, sum(amount) amt from opportunity where IsClosed = false and "
        "LastActivityDate < LAST_N_DAYS:90 and OwnerId IN ('005\\'x', '005B') and Amount >= 10.5 group by "
        "ownerid",
        fake_org_schema(), kDuckOrgToday);
    ASSERT_TRUE(q.ok()) << q.error().message;
    // The dates are worked out here and written as literals: 90 days before 2026-03-16 is
    // 2025-12-16. Texts and numbers become question marks, so nothing a caller quotes ends up
    // inside the SQL.
    EXPECT_EQ(
        q->sql,
        "SELECT \"OwnerId\", COUNT(\"Id\"), SUM(\"Amount\") FROM \"Opportunity\" WHERE (\"IsClosed\" = "
        "false AND \"LastActivityDate\" < DATE '2025-12-16' AND \"OwnerId\" IN (?, ?) AND \"Amount\" >= ?) "
        "GROUP BY \"OwnerId\"");
    // The values must stand in the order of their question marks. The first text has lost its SOQL
    // escape, and its quote needs no SQL one, since the value is bound.
    EXPECT_EQ(q->parameters, (std::vector<SqlParameter>{std::string("005'x"), std::string("005B"), 10.5}));
    // The SQL has no aliases, so this list is what names the columns of the answer: the alias
    // where the query gives one, otherwise the schema's name.
    EXPECT_EQ(q->columns, (std::vector<std::string>{"OwnerId", "cnt", "amt"}));
    EXPECT_TRUE(q->aggregate);

    auto text = rewrite_soql("SELECT Name FROM Account WHERE Name != 'a' AND CreatedDate = TODAY",
                             fake_org_schema(), kDuckOrgToday);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // IS DISTINCT FROM lets a null name count as different from 'a', which a plain SQL "<>" would
    // not, and lower() on both sides ignores case. A date-time equals TODAY when it falls in the
    // half-open range from midnight to the next midnight. "Id" is selected although the query does
    // not ask for it.
    EXPECT_EQ(
        text->sql,
        "SELECT \"Name\", \"Id\" FROM \"Account\" WHERE (lower(\"Name\") IS DISTINCT FROM lower(?) AND "
        "(\"CreatedDate\" >= TIMESTAMP '2026-03-16 00:00:00' AND \"CreatedDate\" < TIMESTAMP '2026-03-17 "
        "00:00:00'))");
}

TEST_F(DuckDbOrgTest, RefusesRecordsForUnknownObjectsAndFields) {
    EXPECT_EQ(org_->add("Lead", {{{"Id", "00Q1"}}}).error().code, "VALIDATION_ERROR");
    // The object and its Id are known here, and one unknown field is enough to refuse the record.
    EXPECT_EQ(org_->add("Account", {{{"Id", "001X"}, {"Revenue__c", 1}}}).error().code, "VALIDATION_ERROR");
    // This test adds no fixture, so a total of 0 shows that the refused record was not stored
    // without its unknown field.
    auto count = org_->query("SELECT COUNT() FROM Account");
    EXPECT_EQ(json::parse(count.body)["totalSize"], 0);
}

}  // namespace
}  // namespace quorvel::testing
