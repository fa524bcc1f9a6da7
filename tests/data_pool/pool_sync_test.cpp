// Pool sync over real HTTP against the loopback fake org: a rebuild from a query or a view, a failed
// rebuild that keeps the old pool, a sync that races a delete, the due test and one pass of the loop.
#include "data_pool/pool_sync.h"
#include "core/states.h"
#include "data_pool/duckdb.h"
#include "data_pool/inspection.h"
#include "data_pool/org_pages.h"
#include "data_pool/pool_registry.h"
#include "db/app_database.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::pool_columns;
using testing::pool_rows;
using testing::PoolColumn;
using testing::query_page;
using testing::RecordedRequest;

// This is the path of a query's first page. Later pages live under it with a locator appended,
// such as /query/01gX-2, and tests register those separately, so a count on this path alone tells
// whether a sync ever started a query.
const std::string kQueryPath = "/services/data/v62.0/query";
// The clock stands still at this value unless a test moves now_, so sync times can be compared
// exactly instead of within a tolerance.
constexpr std::int64_t kNow = 1800000000;

// Each test inserts a row in a real app database in a temp folder, tells the fake org what to
// answer, runs the sync on the test's own thread and then looks at three things: the row, the
// DuckDB file and the folder's listing. The handler registered in SetUp serves single-page answers
// from records_; a test that needs several pages or a fixed member order registers its own handler
// for the same path, which takes over from this one.
class PoolSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = std::make_shared<DbHandle>(std::move(conn).value());
        std::filesystem::create_directories(pools_);
        // The id given here has to match the default connection_id of Pool below, since that is
        // how a stored pool finds its org.
        env_.salesforce = testing::connect_fake_org(org_, *db_, "org1");
        env_.pools_dir = [this]() -> Result<std::filesystem::path> { return pools_; };
        // The lambda reads the member at each call, so a test can move the clock between two syncs
        // by assigning now_.
        env_.now = [this] { return now_; };
        // Every query is answered with the records set for the object it reads.
        org_.on("GET", kQueryPath, [this](const RecordedRequest& request) {
            // The hook runs while the sync is blocked on this very reply, which lets a test change
            // the database or the folder in the middle of a sync. It is empty by default, hence
            // the check before the call.
            if (before_answer_) before_answer_();
            std::smatch m;
            // The query must be a named string: the match results point into it, and
            // std::regex_search refuses a temporary for that reason.
            const std::string q = request.params.at("q");
            // "SELECT Id, Name FROM Account" gives m[1] = "Account". An object with no entry in
            // records_ gets a 400, while an entry holding an empty array gets a normal 200 with no
            // records; tests rely on the two being different.
            if (!std::regex_search(q, m, std::regex("FROM (\\w+)")) || !records_.count(m[1]))
                return FakeReply{400, R"([{"message":"no such object","errorCode":"INVALID_TYPE"}])"};
            const nlohmann::json& records = records_.at(m[1]);
            return FakeReply{
                200,
                nlohmann::json{{"totalSize", records.size()}, {"done", true}, {"records", records}}.dump()};
        });
    }

    // A failed ASSERT here leaves only this helper, not the test that called it, but the test is
    // still marked as failed. The lock on the database is released on return, so no test still
    // holds it when the sync starts.
    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql, params);
        ASSERT_TRUE(rc.ok()) << rc.error().message << " in " << sql;
    }
    // These are the columns a successful sync rewrites. last_synced_at is empty for a NULL, and an
    // empty optional never equals a number, so comparing it with kNow also proves that a time was
    // written.
    struct Stored {
        std::int64_t row_count = -1;
        std::string columns_json;
        std::optional<std::int64_t> last_synced_at;
    };
    // The callback runs once per row found, so an id without a row gives an empty optional; the
    // delete test uses that to see that the row is gone.
    std::optional<Stored> stored(const std::string& id) {
        std::optional<Stored> out;
        auto guard = lock_db(*db_);
        EXPECT_TRUE(
            db_query(*guard, "SELECT row_count, columns_json, last_synced_at FROM data_pools WHERE id = ?1",
                     {SqlValue(id)},
                     [&](Statement& row) {
                         out = Stored{row.column_int64(0), row.column_text(1), row.column_optional_int64(2)};
                     })
                .ok());
        return out;
    }

    // Tests fill this by position, so the order of the members matters. {"pool-a"} alone means a
    // pool linked to org1 with a query, no view, automatic sync off and never synced; SqlNull in a
    // slot takes that link away.
    struct Pool {
        std::string id;
        SqlValue connection_id = std::string("org1");
        SqlValue soql = std::string("SELECT Id, Name FROM Account");
        SqlValue view_json = SqlNull{};
        std::int64_t auto_sync_minutes = 0;
        SqlValue last_synced_at = SqlNull{};
    };
    // Only the row is made, no DuckDB file. The zero count, the empty column list and "old.csv"
    // are starting values that differ from what a sync reports, so an unchanged field shows up in
    // the assertions. The name is built from the id: "pool-a" becomes "Pool pool-a".
    void insert(const Pool& p) {
        exec(
            "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
            "connection_id, soql, view_json, auto_sync_minutes, last_synced_at) VALUES (?1, 'Pool ' || ?1, "
            "'accounts', 'old.csv', 0, '[]', 1700000000, ?2, ?3, ?4, ?5, ?6)",
            {SqlValue(p.id), p.connection_id, p.soql, p.view_json, SqlValue(p.auto_sync_minutes),
             p.last_synced_at});
    }

    // The preview shows a missing value as an empty string. Tests that must tell NULL from empty
    // text read the file with pool_rows instead, which prints "<null>".
    std::vector<std::vector<std::string>> rows_of(const std::string& id, const std::string& table) {
        auto page = preview_table_page(pools_ / (id + ".duckdb"), table, 500, 0);
        EXPECT_TRUE(page.ok()) << page.error().message;
        return page.ok() ? page->rows : std::vector<std::vector<std::string>>{};
    }
    // Every entry in the folder is listed, not just pool files, so a half-built file left by a
    // sync would break an exact comparison. A set makes the result independent of the order in
    // which the directory is read.
    std::set<std::string> pool_files() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(pools_))
            out.insert(entry.path().filename().string());
        return out;
    }

    // The order of these members matters: pools_ is initialised from dir_, and members are
    // destroyed in reverse, so the database handle and the environment go before the temp folder
    // they refer to.
    testing::TempDir dir_;
    std::filesystem::path pools_ = dir_ / "pools";
    std::shared_ptr<DbHandle> db_;
    testing::FakeSalesforceOrg org_;
    PoolSyncEnv env_;
    std::int64_t now_ = kNow;
    // The key is the object name as it stands after FROM in the query, and the value is the array
    // of records to return. The whole array goes out as one finished page.
    std::map<std::string, nlohmann::json> records_;
    std::function<void()> before_answer_;
};

// nlohmann::json keeps object keys sorted, so the first record goes out as Id, Name, Owner,
// attributes although the literal starts with Name. Columns are taken in the order they are first
// met: Id, Name and Owner from the first record, then Amount, which only the second one has.
// "attributes" is dropped, and the nested Owner is reduced to its Name, "Ann".
TEST_F(PoolSyncTest, QueryPoolTakesTopLevelMembersAsColumnsAndStoresTheNewFigures) {
    insert({"pool-a"});
    records_["Account"] = nlohmann::json::parse(R"([
        {"attributes": {"type": "Account"}, "Name": "Acme", "Id": "1", "Owner": {"attributes": {}, "Name": "Ann"}},
        {"attributes": {"type": "Account"}, "Id": "2", "Amount": 5}])");

    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_TRUE(row.ok()) << row.error().message;
    // Comparing the dumped text pins the order of the members and the form of each value, not just
    // their content. The name, table name and creation time come through from the inserted row,
    // while the count, columns and sync time are the new ones.
    EXPECT_EQ(
        data_pool_row_to_json(*row).dump(),
        R"({"id":"pool-a","name":"Pool pool-a","table_name":"accounts","source_file":"Salesforce query",)"
        R"("row_count":2,"columns":["Id","Name","Owner","Amount"],"created_at":1700000000,"syncable":true,)"
        R"("last_synced_at":1800000000,"auto_sync_minutes":0})");
    auto after = stored("pool-a");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->row_count, 2);
    EXPECT_EQ(after->columns_json, R"(["Id","Name","Owner","Amount"])");
    EXPECT_EQ(after->last_synced_at, kNow);
    EXPECT_EQ(rows_of("pool-a", "accounts"),
              (std::vector<std::vector<std::string>>{{"1", "Acme", "Ann", ""}, {"2", "", "", "5"}}));
    EXPECT_EQ(pool_files(), std::set<std::string>{"pool-a.duckdb"});  // no build file left behind
    // The stored source label is neither read nor changed.
    auto listed = list_data_pools(*db_);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->at(0).source_file, "old.csv");
}

// The describe of Account as Salesforce answers it, cut to the members the client reads.
nlohmann::json account_describe() {
    // Taken with the expected columns below, currency, int and percent become DOUBLE, boolean
    // becomes BOOLEAN, date DATE and datetime TIMESTAMP, and the remaining types stay VARCHAR. The
    // records carry a related Owner object, which has no entry of its own here; that column comes
    // out as VARCHAR.
    return testing::describe_reply("Account", {{"Id", "id"},
                                               {"Name", "string"},
                                               {"AccountNumber", "string"},
                                               {"BillingPostalCode", "string"},
                                               {"AnnualRevenue", "currency"},
                                               {"NumberOfEmployees", "int"},
                                               {"Share__c", "percent"},
                                               {"IsPartner__c", "boolean"},
                                               {"SLAExpirationDate__c", "date"},
                                               {"LastModifiedDate", "datetime"},
                                               {"Description", "textarea"},
                                               {"OwnerId", "reference"}});
}

// One record as the REST API writes it: "attributes" first, then the fields in the query's order, a
// related record as a nested object with its own "attributes".
std::string account_record(int n, const std::string& postal_code, const std::string& revenue,
                           const std::string& description) {
    // Adding 100 keeps the number three digits wide. view_contact builds its AccountId with the
    // same formula, so account 3 is 001D000000IRF103AAH in both places and the two sheets can be
    // joined.
    const std::string id = "001D000000IRF" + std::to_string(100 + n) + "AAH";
    // The record is assembled as text because a nlohmann::json object would sort its members and
    // lose the order under test. postal_code, revenue and description are pasted in as they are,
    // so callers pass complete JSON tokens: null, 250 or a string with its quotes. An odd n gives
    // a null employee count and a partner, an even n gives 12 and no partner.
    return R"({"attributes":{"type":"Account","url":"/services/data/v62.0/sobjects/Account/)" + id +
           R"("},"Name":"Account )" + std::to_string(n) + R"(","Id":")" + id + R"(","AccountNumber":"00)" +
           std::to_string(n) + R"(","BillingPostalCode":)" + postal_code + R"(,"AnnualRevenue":)" + revenue +
           R"(,"NumberOfEmployees":)" + (n % 2 ? "null" : "12") + R"(,"Share__c":12.5,"IsPartner__c":)" +
           (n % 2 ? "true" : "false") +
           R"(,"SLAExpirationDate__c":"2024-01-15","LastModifiedDate":"2024-01-15T10:30:00.000+0100",)"
           R"("Description":)" +
           description +
           R"(,"Owner":{"attributes":{"type":"User","url":"/services/data/v62.0/sobjects/User/005"},)"
           R"("Name":"Ann Lee"}})";
}

// The column types can be settled only once all pages are in. AnnualRevenue is described as
// currency and the first page fits a number, but "USD 2,000.00" on the second page turns the whole
// column into text instead of losing that value or failing the sync.
TEST_F(PoolSyncTest, AQueryPoolHoldsTheOrgsValuesTypedByTheDescribeInTheQuerysOrder) {
    insert({"pool-a"});
    org_.set_describe("Account", account_describe());
    const std::string next = "/services/data/v62.0/query/01gD0000002HU6KIAW-2";
    org_.on("GET", kQueryPath, [&](const RecordedRequest&) {
        // The number is the total over all pages, not the size of this one: two records here and
        // two on the next page make 4. The last argument is the path of the next page, and an
        // empty one ends the paging.
        return FakeReply{200, query_page({account_record(1, R"("00001")", "1500000.0", "null"),
                                          account_record(2, R"("02139")", "null", R"("  padded  ")")},
                                         4, next)};
    });
    // The second page holds a UK postcode, and the org's own formatting of a currency value (as
    // FORMAT() answers it): both columns keep every value.
    org_.on("GET", next, [&](const RecordedRequest&) {
        return FakeReply{200, query_page({account_record(3, R"("SW1A 1AA")", R"("USD 2,000.00")", "null"),
                                          account_record(4, "null", "250", R"("Met at the fair")")},
                                         4, "")};
    });

    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(row->row_count, 4);
    // The stored query is the default "SELECT Id, Name FROM Account", yet Name comes first here:
    // the order is that of the members in the records the org sends.
    const std::vector<std::string> order = {"Name",
                                            "Id",
                                            "AccountNumber",
                                            "BillingPostalCode",
                                            "AnnualRevenue",
                                            "NumberOfEmployees",
                                            "Share__c",
                                            "IsPartner__c",
                                            "SLAExpirationDate__c",
                                            "LastModifiedDate",
                                            "Description",
                                            "Owner"};
    EXPECT_EQ(row->columns, order);
    const auto file = pools_ / "pool-a.duckdb";
    EXPECT_EQ(pool_columns(file, "accounts"),
              (std::vector<PoolColumn>{{"Name", "VARCHAR"},
                                       {"Id", "VARCHAR"},
                                       {"AccountNumber", "VARCHAR"},
                                       {"BillingPostalCode", "VARCHAR"},
                                       {"AnnualRevenue", "VARCHAR"},  // one value was formatted text
                                       {"NumberOfEmployees", "DOUBLE"},
                                       {"Share__c", "DOUBLE"},
                                       {"IsPartner__c", "BOOLEAN"},
                                       {"SLAExpirationDate__c", "DATE"},
                                       {"LastModifiedDate", "TIMESTAMP"},
                                       {"Description", "VARCHAR"},
                                       {"Owner", "VARCHAR"}}));
    // 10:30 at +0100 is stored as 09:30, so times are converted to UTC. Revenue keeps the org's
    // own spelling, "1500000.0" and "250", because that column is text, while the employee count
    // went through DOUBLE and reads 12.0. Leading zeros in postal codes and the spaces around
    // "padded" must survive.
    EXPECT_EQ(
        pool_rows(file,
                  "SELECT AccountNumber, BillingPostalCode, AnnualRevenue, NumberOfEmployees, "
                  "IsPartner__c, SLAExpirationDate__c, LastModifiedDate, Description, Owner "
                  "FROM accounts ORDER BY Name"),
        (std::vector<std::vector<std::string>>{{"001", "00001", "1500000.0", "<null>", "true", "2024-01-15",
                                                "2024-01-15 09:30:00", "<null>", "Ann Lee"},
                                               {"002", "02139", "<null>", "12.0", "false", "2024-01-15",
                                                "2024-01-15 09:30:00", "  padded  ", "Ann Lee"},
                                               {"003", "SW1A 1AA", "USD 2,000.00", "<null>", "true",
                                                "2024-01-15", "2024-01-15 09:30:00", "<null>", "Ann Lee"},
                                               {"004", "<null>", "250", "12.0", "false", "2024-01-15",
                                                "2024-01-15 09:30:00", "Met at the fair", "Ann Lee"}}));
    // Records 1 and 3 have a null description. The count shows they are stored as real SQL NULLs
    // and not as empty strings or the word null.
    EXPECT_EQ(pool_rows(file, "SELECT count(*) FROM accounts WHERE Description IS NULL"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    // One describe is enough for the whole sync, however many pages the query has.
    EXPECT_EQ(org_.count("GET", "/services/data/v62.0/sobjects/Account/describe/"), 1u);
}

TEST_F(PoolSyncTest, WithoutADescribeTheRecordsValuesGiveTheTypes) {
    // Types come from the values alone here: 5 makes Total a DOUBLE and true makes Won a BOOLEAN.
    // Stage is null on the first page and gets its type from "Won" on the second.
    insert({"pool-a", std::string("org1"), std::string("SELECT Name, Total, Won, Stage FROM Opportunity")});
    // No describe is set, so the fake answers 404; a record of a later page brings a member of its own.
    const std::string next = "/services/data/v62.0/query/01gX-2";
    org_.on("GET", kQueryPath, [&](const RecordedRequest&) {
        return FakeReply{200, query_page({R"({"attributes":{"type":"Opportunity"},"Name":"A","Total":5,)"
                                          R"("Won":true,"Stage":null})"},
                                         2, next)};
    });
    org_.on("GET", next, [&](const RecordedRequest&) {
        return FakeReply{200, query_page({R"({"attributes":{"type":"Opportunity"},"Name":"B","Total":null,)"
                                          R"("Won":false,"Stage":"Won","Extra":"x"})"},
                                         2, "")};
    });
    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_TRUE(row.ok()) << row.error().message;
    // Extra is first met on the second page, so it goes to the end, and record A, which never had
    // it, holds NULL there.
    EXPECT_EQ(row->columns, (std::vector<std::string>{"Name", "Total", "Won", "Stage", "Extra"}));
    const auto file = pools_ / "pool-a.duckdb";
    EXPECT_EQ(pool_columns(file, "accounts"), (std::vector<PoolColumn>{{"Name", "VARCHAR"},
                                                                       {"Total", "DOUBLE"},
                                                                       {"Won", "BOOLEAN"},
                                                                       {"Stage", "VARCHAR"},
                                                                       {"Extra", "VARCHAR"}}));
    EXPECT_EQ(pool_rows(file, "SELECT * FROM accounts ORDER BY Name"),
              (std::vector<std::vector<std::string>>{{"A", "5.0", "true", "<null>", "<null>"},
                                                     {"B", "<null>", "false", "Won", "x"}}));
}

// The first page of the second sync succeeds and already brings the record Beta, so the failure
// comes when new data is in hand. Nothing of it may reach the pool: the old row, the old sync time
// and a folder without a build file are all checked.
TEST_F(PoolSyncTest, APageThatFailsHalfwayKeepsTheOldPool) {
    insert({"pool-a"});
    records_["Account"] = nlohmann::json::parse(R"([{"Id": "1", "Name": "Acme"}])");
    ASSERT_TRUE(resync_data_pool(env_, *db_, "pool-a").ok());

    const std::string next = "/services/data/v62.0/query/01gY-2";
    // This replaces the handler from SetUp, which served the first sync. The lambdas hold the
    // local path by reference, which works because they are called only during the sync below,
    // while it is still in scope.
    org_.on("GET", kQueryPath, [&](const RecordedRequest&) {
        return FakeReply{
            200, query_page({R"({"attributes":{"type":"Account"},"Id":"2","Name":"Beta"})"}, 2, next)};
    });
    org_.on("GET", next, [&](const RecordedRequest&) {
        return FakeReply{500, R"([{"message":"server trouble","errorCode":"UNKNOWN_EXCEPTION"}])"};
    });
    // Moving the clock makes a wrongly written sync time visible: it would read kNow + 600, where
    // the assertion expects kNow.
    now_ = kNow + 600;
    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(rows_of("pool-a", "accounts"), (std::vector<std::vector<std::string>>{{"1", "Acme"}}));
    EXPECT_EQ(stored("pool-a")->last_synced_at, kNow);
    EXPECT_EQ(pool_files(), std::set<std::string>{"pool-a.duckdb"});
}

// Columns are learnt from the records, so an answer of 200 with no records leaves nothing to build
// a table from. The sync treats that as an error and not as an empty pool, and the data of the
// last good sync stays readable.
TEST_F(PoolSyncTest, AQueryThatNowReturnsNothingKeepsTheOldPool) {
    insert({"pool-a"});
    records_["Account"] = nlohmann::json::parse(R"([{"Id": "1", "Name": "Acme"}])");
    ASSERT_TRUE(resync_data_pool(env_, *db_, "pool-a").ok());

    records_["Account"] = nlohmann::json::array();
    now_ = kNow + 600;
    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error(), make_app_error(codes::kValidation, "query has no columns"));

    EXPECT_EQ(rows_of("pool-a", "accounts"), (std::vector<std::vector<std::string>>{{"1", "Acme"}}));
    auto after = stored("pool-a");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->row_count, 1);
    EXPECT_EQ(after->last_synced_at, kNow);
    EXPECT_EQ(pool_files(), std::set<std::string>{"pool-a.duckdb"});
}

// The first sync puts a real file in place, so the delete has something to remove. The second one
// has already found the row when it sends its query; it must notice afterwards that the row has
// gone, or its finished build would bring the file back without a row.
TEST_F(PoolSyncTest, ASyncRacingADeleteBringsNoFileBack) {
    insert({"pool-a"});
    records_["Account"] = nlohmann::json::parse(R"([{"Id": "1", "Name": "Acme"}])");
    ASSERT_TRUE(resync_data_pool(env_, *db_, "pool-a").ok());

    // The pool is deleted while the sync waits for Salesforce.
    PoolDeleteEnv deleting;
    deleting.pools_dir = env_.pools_dir;
    // The delete runs inside the org's reply and has to finish before the sync gets its answer. A
    // sync that held a lock the delete needs while waiting for the network would therefore hang
    // this test.
    before_answer_ = [&] { ASSERT_TRUE(delete_data_pool(deleting, *db_, "pool-a").ok()); };
    auto row = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_FALSE(row.ok());
    // The error is the same one an id that never existed gets, as the "missing" case further down
    // shows.
    EXPECT_EQ(row.error(), make_app_error(codes::kDb, "pool not found: Query returned no rows"));
    EXPECT_EQ(pool_files(), std::set<std::string>{});
    EXPECT_FALSE(stored("pool-a"));
}

// The pool has both a query and a view. records_ has no entry for Lead, so using the query would
// get a 400 and fail the sync; success alone shows that the view was chosen.
TEST_F(PoolSyncTest, AViewPoolIsRebuiltFromItsViewEvenBesideAQuery) {
    insert({"pool-v", std::string("org1"), std::string("SELECT Id FROM Lead"),
            std::string(
                R"({"anchor_object":"Account","anchor_soql":"SELECT Id, Name FROM Account","related":)"
                R"([{"object_name":"Contact","parent_field":"AccountId","fields":["Id","LastName"]}]})")});
    records_["Account"] = nlohmann::json::parse(R"([{"Id": "001A", "Name": "Acme"}])");
    records_["Contact"] = nlohmann::json::parse(R"([{"Id": "003A", "LastName": "Ng", "AccountId": "001A"}])");

    auto row = resync_data_pool(env_, *db_, "pool-v");
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(row->table_name, "accounts");
    EXPECT_EQ(row->source_file, "Salesforce query");
    // The count is the sum over the sheets, one account and one contact. Column names carry their
    // table name as a prefix, because one list covers all sheets.
    EXPECT_EQ(row->row_count, 2);
    EXPECT_EQ(row->columns, (std::vector<std::string>{"accounts.Id", "accounts.Name", "contacts.AccountId",
                                                      "contacts.Id", "contacts.LastName"}));
    // The view asks only for Id and LastName, but the parent field AccountId is stored as well, as
    // it is what links a contact to its account.
    EXPECT_EQ(rows_of("pool-v", "contacts"), (std::vector<std::vector<std::string>>{{"001A", "003A", "Ng"}}));
}

// A contact as the REST API writes it, its fields in the order of the view's child query.
std::string view_contact(int n, int account, const std::string& birthdate, const std::string& email,
                         const std::string& postal_code) {
    // As with account_record, the text form keeps the member order, and birthdate, email and
    // postal_code must be complete JSON tokens. An odd n has opted out of email, an even n has
    // not.
    const std::string id = "003D000000Q8K" + std::to_string(100 + n) + "AAH";
    return R"({"attributes":{"type":"Contact","url":"/services/data/v62.0/sobjects/Contact/)" + id +
           R"("},"AccountId":"001D000000IRF)" + std::to_string(100 + account) + R"(AAH","Id":")" + id +
           R"(","LastName":"Contact )" + std::to_string(n) + R"(","Birthdate":)" + birthdate +
           R"(,"Email":)" + email + R"(,"HasOptedOutOfEmail":)" + (n % 2 ? "true" : "false") +
           R"(,"MailingPostalCode":)" + postal_code + "}";
}

TEST_F(PoolSyncTest, AViewPoolHoldsTheOrgsValuesTypedByEachSheetsDescribeInTheQuerysOrder) {
    // The view spells a field "id" in lower case and asks for Owner.Name; the columns come out as
    // Id and Owner. The related fields leave out Id and AccountId, which are still expected as the
    // first two columns of contacts.
    insert({"pool-v", std::string("org1"), SqlNull{},
            std::string(R"({"anchor_object":"Account","anchor_soql":"SELECT Name, id, AccountNumber, )"
                        R"(BillingPostalCode, AnnualRevenue, NumberOfEmployees, Share__c, IsPartner__c, )"
                        R"(SLAExpirationDate__c, LastModifiedDate, Description, Owner.Name FROM Account",)"
                        R"("related":[{"object_name":"Contact","parent_field":"AccountId","fields":)"
                        R"(["LastName","Birthdate","Email","HasOptedOutOfEmail","MailingPostalCode"]}]})")});
    org_.set_describe("Account", account_describe());
    org_.set_describe("Contact", testing::describe_reply("Contact", {{"Id", "id"},
                                                                     {"AccountId", "reference"},
                                                                     {"LastName", "string"},
                                                                     {"Birthdate", "date"},
                                                                     {"Email", "email"},
                                                                     {"HasOptedOutOfEmail", "boolean"},
                                                                     {"MailingPostalCode", "string"}}));
    // Both the anchor query and the child query answer over two pages.
    const std::string anchor_next = "/services/data/v62.0/query/01gA-2";
    const std::string child_next = "/services/data/v62.0/query/01gC-2";
    org_.on("GET", kQueryPath, [&](const RecordedRequest& request) {
        // Both queries of a view arrive on the same path, so the text of the query decides which
        // sheet is being asked for. Each gets its own next path, so mixing up the two page chains
        // would put records in the wrong sheet.
        if (request.params.at("q").find("FROM Contact") != std::string::npos)
            return FakeReply{200, query_page({view_contact(1, 1, R"("1980-02-29")", "null", R"("00501")")}, 2,
                                             child_next)};
        return FakeReply{200, query_page({account_record(1, R"("00001")", "1500000.0", "null"),
                                          account_record(2, R"("02139")", "null", R"("Met at the fair")")},
                                         3, anchor_next)};
    });
    org_.on("GET", anchor_next, [&](const RecordedRequest&) {
        return FakeReply{200, query_page({account_record(3, "null", "250", "null")}, 3, "")};
    });
    org_.on("GET", child_next, [&](const RecordedRequest&) {
        return FakeReply{
            200, query_page({view_contact(2, 3, "null", R"("c2@example.com")", R"("SW1A 1AA")")}, 2, "")};
    });

    auto row = resync_data_pool(env_, *db_, "pool-v");
    ASSERT_TRUE(row.ok()) << row.error().message;
    // Three accounts and two contacts, each sheet counted over both of its pages.
    EXPECT_EQ(row->row_count, 5);
    EXPECT_EQ(row->columns,
              (std::vector<std::string>{
                  "accounts.Name", "accounts.Id", "accounts.AccountNumber", "accounts.BillingPostalCode",
                  "accounts.AnnualRevenue", "accounts.NumberOfEmployees", "accounts.Share__c",
                  "accounts.IsPartner__c", "accounts.SLAExpirationDate__c", "accounts.LastModifiedDate",
                  "accounts.Description", "accounts.Owner", "contacts.AccountId", "contacts.Id",
                  "contacts.LastName", "contacts.Birthdate", "contacts.Email", "contacts.HasOptedOutOfEmail",
                  "contacts.MailingPostalCode"}));
    const auto file = pools_ / "pool-v.duckdb";
    // No revenue is formatted text this time, so the described currency type holds and
    // AnnualRevenue is a DOUBLE. The 250 of account 3 therefore reads back as 250.0 below, where
    // the query pool above kept it as "250".
    EXPECT_EQ(pool_columns(file, "accounts"), (std::vector<PoolColumn>{{"Name", "VARCHAR"},
                                                                       {"Id", "VARCHAR"},
                                                                       {"AccountNumber", "VARCHAR"},
                                                                       {"BillingPostalCode", "VARCHAR"},
                                                                       {"AnnualRevenue", "DOUBLE"},
                                                                       {"NumberOfEmployees", "DOUBLE"},
                                                                       {"Share__c", "DOUBLE"},
                                                                       {"IsPartner__c", "BOOLEAN"},
                                                                       {"SLAExpirationDate__c", "DATE"},
                                                                       {"LastModifiedDate", "TIMESTAMP"},
                                                                       {"Description", "VARCHAR"},
                                                                       {"Owner", "VARCHAR"}}));
    EXPECT_EQ(pool_columns(file, "contacts"), (std::vector<PoolColumn>{{"AccountId", "VARCHAR"},
                                                                       {"Id", "VARCHAR"},
                                                                       {"LastName", "VARCHAR"},
                                                                       {"Birthdate", "DATE"},
                                                                       {"Email", "VARCHAR"},
                                                                       {"HasOptedOutOfEmail", "BOOLEAN"},
                                                                       {"MailingPostalCode", "VARCHAR"}}));
    EXPECT_EQ(pool_rows(file,
                        "SELECT Id, BillingPostalCode, AnnualRevenue, NumberOfEmployees, LastModifiedDate, "
                        "Description, Owner FROM accounts ORDER BY Name"),
              (std::vector<std::vector<std::string>>{{"001D000000IRF101AAH", "00001", "1500000.0", "<null>",
                                                      "2024-01-15 09:30:00", "<null>", "Ann Lee"},
                                                     {"001D000000IRF102AAH", "02139", "<null>", "12.0",
                                                      "2024-01-15 09:30:00", "Met at the fair", "Ann Lee"},
                                                     {"001D000000IRF103AAH", "<null>", "250.0", "<null>",
                                                      "2024-01-15 09:30:00", "<null>", "Ann Lee"}}));
    EXPECT_EQ(pool_rows(file, "SELECT count(*) FROM accounts WHERE Description IS NULL"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    // The join works only if the ids were stored unchanged in both sheets. Contact 1 belongs to
    // account 1 and contact 2, from the second page, to account 3, hence the account numbers 001
    // and 003.
    EXPECT_EQ(
        pool_rows(file,
                  "SELECT a.AccountNumber, c.Birthdate, c.Email, c.HasOptedOutOfEmail, c.MailingPostalCode "
                  "FROM contacts c JOIN accounts a ON a.Id = c.AccountId ORDER BY c.LastName"),
        (std::vector<std::vector<std::string>>{{"001", "1980-02-29", "<null>", "true", "00501"},
                                               {"003", "<null>", "c2@example.com", "false", "SW1A 1AA"}}));
}

TEST_F(PoolSyncTest, PoolsWithoutAnOriginAreRefusedBeforeAnythingIsTouched) {
    insert({"from-file", SqlNull{}, SqlNull{}});
    insert({"no-query", std::string("org1"), SqlNull{}});
    // This is valid JSON but lacks the anchor query and the related list, so it fails as a view
    // definition and not as JSON text.
    insert({"bad-view", std::string("org1"), SqlNull{}, std::string("{\"anchor_object\": \"Account\"}")});
    // Only the start of the message is compared, since the text for an unreadable view goes on
    // with details after the colon.
    struct Case {
        std::string id;
        std::string code;
        std::string message_start;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"from-file", codes::kValidation, "this pool isn't linked to an org, so it can't be synced"},
        {"no-query",  codes::kValidation, "this pool isn't linked to a query, so it can't be synced"},
        {"bad-view",  codes::kDb,         "pool's view definition is unreadable: "},
        {"missing",   codes::kDb,         "pool not found: Query returned no rows"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto row = resync_data_pool(env_, *db_, c.id);
        ASSERT_FALSE(row.ok()) << c.id;
        EXPECT_EQ(row.error().code, c.code) << c.id;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // message begins with the expected text.
        EXPECT_EQ(row.error().message.rfind(c.message_start, 0), 0u) << c.id << ": " << row.error().message;
    }
    // The refusals must come before any traffic or file work: no query reached the org and the
    // folder is still empty.
    EXPECT_EQ(org_.count("GET", kQueryPath), 0u);
    EXPECT_EQ(pool_files(), std::set<std::string>{});
}

TEST_F(PoolSyncTest, APoolIsDueOnceItsIntervalHasFullyPassed) {
    // clang-format off
    insert({"synced-899", std::string("org1"), std::string("q"), SqlNull{}, 15, SqlValue(kNow - 899)});
    // 15 minutes are 900 seconds. A pool synced exactly 900 seconds ago is due, and one synced 899
    // seconds ago, the row above, is not, so the limit itself counts as passed.
    insert({"synced-900", std::string("org1"), std::string("q"), SqlNull{}, 15, SqlValue(kNow - 900)});
    // A NULL sync time means never synced, and such a pool is due at once whatever its interval.
    insert({"never",      std::string("org1"), std::string("q"), SqlNull{}, 15, SqlNull{}});
    // "{}" is no usable view, yet the pool is due: the due test asks only whether a view or a
    // query is stored. A bad definition comes to light when the sync runs.
    insert({"view-only",  std::string("org1"), SqlNull{},        std::string("{}"), 1, SqlNull{}});
    // The last three rows each lack one condition: an interval above zero, an org, and a query or
    // view to rebuild from. Missing any one of them keeps a pool out of the loop.
    insert({"off",        std::string("org1"), std::string("q"), SqlNull{}, 0,  SqlNull{}});
    insert({"no-org",     SqlNull{},           std::string("q"), SqlNull{}, 15, SqlNull{}});
    insert({"no-origin",  std::string("org1"), SqlNull{},        SqlNull{}, 15, SqlNull{}});
    // clang-format on
    auto due = due_pool_ids(*db_, kNow);
    // The ids are compared as a set because their order is not part of what this test fixes.
    EXPECT_EQ(std::set<std::string>(due.begin(), due.end()),
              (std::set<std::string>{"synced-900", "never", "view-only"}));
}

TEST_F(PoolSyncTest, ALoopPassSyncsEachDuePoolAnnouncingSuccessesAndReportingFailures) {
    insert({"good", std::string("org1"), std::string("SELECT Id FROM Account"), SqlNull{}, 15});
    insert({"bad", std::string("org1"), std::string("SELECT Id FROM Lead"), SqlNull{}, 15});
    records_["Account"] = nlohmann::json::parse(R"([{"Id": "1"}])");
    // The empty array makes Lead a query that succeeds with no records, so this pool fails with
    // "query has no columns" and not with an error from the org.
    records_["Lead"] = nlohmann::json::array();

    auto sink = std::make_shared<testing::RecordingSink>();
    AppHandle app{sink, std::make_shared<StateRegistry>()};
    // The loop is not handed the database directly; it is registered in the app's states, under
    // its type, before the loop starts.
    app.states->manage<DbHandle>(db_);
    std::vector<std::chrono::milliseconds> waits;
    AutoSyncTiming timing;
    // This stands in for the real wait, so the test takes no minute. Returning false ends the
    // loop: the first call returns true and lets one pass run, the second returns false. Without
    // that, run_pool_auto_sync would not return.
    timing.sleep = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return waits.size() == 1;  // one pass, then the loop ends at its next wait
    };

    ::testing::internal::CaptureStderr();
    run_pool_auto_sync(app, env_, timing);
    const std::string err = ::testing::internal::GetCapturedStderr();

    // Two waits around a single pass show that the loop waits before its first sync instead of
    // syncing at once.
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60), std::chrono::seconds(60)}));
    // The whole output is compared, so this also shows that the good pool writes nothing to
    // stderr. The failure of one pool does not stop the other from being synced in the same pass.
    EXPECT_EQ(err, "[auto-sync] pool bad failed: [VALIDATION_ERROR] query has no columns\n");
    // The payload is the pool's id as JSON, which is why the quotes are part of the string. The
    // failed pool sends no event.
    EXPECT_EQ(sink->events,
              (std::vector<std::pair<std::string, std::string>>{{"data_pool:synced", "\"good\""}}));
    EXPECT_EQ(stored("good")->last_synced_at, kNow);
    // The failed pool stays due, so the next pass tries it again.
    EXPECT_EQ(due_pool_ids(*db_, kNow), std::vector<std::string>{"bad"});
}

}  // namespace
}  // namespace quorvel
