// The admin pool over real HTTP against the loopback fake org: an object the user may not read, a session
// that lapses part-way, and a rebuild that replaces the pool whole under the same id.
#include "data_pool/admin_pool.h"
#include "core/clock.h"
#include "data_pool/inspection.h"
#include "data_pool/org_pages.h"
#include "data_pool/pool_registry.h"
#include "db/app_database.h"
#include "salesforce/rest_api.h"
#include "support/command_runner.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/sample_data_row.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::RecordedRequest;

const std::string kQueryPath = "/services/data/v62.0/query";
const FakeReply kSessionLapsed{
    401, R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])"};

class AdminPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        salesforce_ = testing::connect_fake_org(org_, db_, "org1");
        env_.run = [this](const std::string& soql) { return run_soql(salesforce_, db_, "org1", soql); };
        env_.pools_dir = [this]() -> Result<std::filesystem::path> { return pools_; };  // made by the build
        env_.now = [this] { return now_; };
        records_ = {
            {"User", R"([{"Id": "005A", "Name": "Ann", "IsActive": true, "Email": "a@x", "Title": "VP"},
                                 {"Id": "005B", "Name": "Bo", "IsActive": false, "Email": null, "Title": null}])"},
            {"Account", R"([{"Id": "001A", "Name": "Acme", "OwnerId": "005B"}])"},
            {"Contact", R"([{"Id": "003A", "Name": "Cy", "AccountId": "001A"}])"},
            {"Opportunity", R"([{"Id": "006A", "Name": "Big", "Amount": 1500.0, "IsWon": false}])"}};
        org_.on("GET", kQueryPath, [this](const RecordedRequest& request) {
            std::smatch m;
            const std::string q = request.params.at("q");
            std::regex_search(q, m, std::regex("FROM (\\w+)"));
            const std::string object = m[1];
            asked_.push_back(object);
            soqls_.push_back(q);
            if (object == lapse_from_) lapsed_ = true;
            if (lapsed_) return kSessionLapsed;
            if (auto failing = failing_.find(object); failing != failing_.end()) return failing->second;
            if (refused_.count(object))
                return FakeReply{
                    400, R"([{"message":"sObject type is not supported","errorCode":"INVALID_TYPE"}])"};
            auto records = nlohmann::json::parse(records_.at(object));
            return FakeReply{
                200,
                nlohmann::json{{"totalSize", records.size()}, {"done", true}, {"records", records}}.dump()};
        });
    }

    std::vector<std::string> admin_ids() {
        std::vector<std::string> ids;
        auto guard = lock_db(db_);
        EXPECT_TRUE(
            db_query(*guard, "SELECT id FROM data_pools WHERE kind = 'admin'", {}, [&](Statement& row) {
                ids.push_back(row.column_text(0));
            }).ok());
        return ids;
    }
    std::set<std::string> pool_files() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(pools_))
            out.insert(entry.path().filename().string());
        return out;
    }
    std::vector<std::string> tables_of(const std::string& id) {
        auto tables = list_pool_tables(pools_ / (id + ".duckdb"));
        EXPECT_TRUE(tables.ok()) << tables.error().message;
        std::vector<std::string> names;
        if (tables.ok())
            for (const auto& t : *tables)
                names.push_back(t.name);
        return names;
    }

    testing::TempDir dir_;
    std::filesystem::path pools_ = dir_ / "pools";
    DbHandle db_;
    testing::FakeSalesforceOrg org_;
    SalesforceEnv salesforce_;
    AdminPoolEnv env_;
    std::int64_t now_ = 1800000000;
    std::map<std::string, std::string> records_;
    std::set<std::string> refused_;
    std::string lapse_from_;
    bool lapsed_ = false;
    std::vector<std::string> asked_;
    std::vector<std::string> soqls_;
    std::map<std::string, FakeReply> failing_;
};

nlohmann::json full_describe(const AdminPoolObject& object, const std::string& without = "") {
    std::vector<std::pair<const char*, const char*>> fields;
    for (const std::string& field : object.fields)
        if (field != without) fields.emplace_back(field.c_str(), "string");
    return testing::describe_reply(object.object_name, fields);
}

TEST_F(AdminPoolTest, AnObjectTheUserMayNotReadIsLeftOut) {
    refused_ = {"Opportunity"};
    auto row_built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(row_built.ok()) << row_built.error().message;
    const DataPoolRow* row = &row_built->row;
    EXPECT_EQ(asked_, (std::vector<std::string>{"User", "Account", "Contact", "Opportunity"}));
    EXPECT_EQ(row->name, "Admin data");
    EXPECT_EQ(row->table_name, "users");
    EXPECT_EQ(row->source_file, "Salesforce · 3 objects");
    EXPECT_EQ(row->row_count, 4);
    EXPECT_EQ(row->columns.size(), 5u + 7u + 8u);
    EXPECT_EQ(row->columns.front(), "users.Id");
    EXPECT_EQ(row->last_synced_at, row->created_at);
    EXPECT_EQ(tables_of(row->id), (std::vector<std::string>{"accounts", "contacts", "users"}));

    auto stored = get_admin_pool(db_, "org1");
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ(data_pool_row_to_json(**stored), data_pool_row_to_json(*row));
    auto listed = list_data_pools(db_);
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(admin_pool_build_to_json(*row_built)["left_out"].dump(),
              R"([{"object":"Opportunity","field":null,"reason":"SOQL failed (400 Bad Request): )"
              R"(INVALID_TYPE: sObject type is not supported"}])");
}

TEST_F(AdminPoolTest, OnlyFieldsTheDescribeShowsAreAskedForAndEveryObjectOrFieldLeftOutIsNamed) {
    env_.describe = [this](const std::string& object_name) {
        return describe_sobject(salesforce_, db_, "org1", object_name);
    };
    const auto& objects = admin_pool_objects();
    org_.set_describe("User", full_describe(objects[0]));
    org_.set_describe("Account", full_describe(objects[1]));
    // Field-level security hides Contact.Title: the describe leaves it out, and a query naming it fails.
    org_.set_describe("Contact", full_describe(objects[2], "Title"));
    // Opportunity is not readable at all: no describe, and its query is refused.
    refused_ = {"Opportunity"};

    auto built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(soqls_.at(2),
              "SELECT Id, Name, AccountId, OwnerId, Email, Phone, CreatedDate FROM Contact LIMIT 20000");
    EXPECT_EQ(built->row.source_file, "Salesforce · 3 objects");
    EXPECT_EQ(testing::pool_columns(pools_ / (built->row.id + ".duckdb"), "contacts").size(), 7u);
    EXPECT_EQ(admin_pool_build_to_json(*built)["left_out"].dump(),
              R"([{"object":"Contact","field":"Title","reason":"not visible to your user"},)"
              R"({"object":"Opportunity","field":null,"reason":"SOQL failed (400 Bad Request): )"
              R"(INVALID_TYPE: sObject type is not supported"}])");
    // The builder types the columns from the describes already read.
    for (const char* object : {"User", "Account", "Contact", "Opportunity"})
        EXPECT_EQ(org_.count("GET", "/services/data/v62.0/sobjects/" + std::string(object) + "/describe/"),
                  1u)
            << object;
}

TEST_F(AdminPoolTest, TheDailyLimitOrAnOutageFailsTheBuildInSalesforcesWordsAndKeepsTheEarlierPool) {
    auto first = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(first.ok()) << first.error().message;
    const FakeReply limit{
        403, R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])"};
    const FakeReply outage{
        503, R"([{"message":"Server temporarily unavailable","errorCode":"SERVER_UNAVAILABLE"}])"};
    struct Case {
        const char* what;
        std::string failing_object;
        FakeReply reply;
        bool describe;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"the daily limit on a query", "Contact", limit, false,
         "SOQL failed (403 Forbidden): REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded."},
        {"an outage on a query", "Opportunity", outage, false,
         "SOQL failed (503 Service Unavailable): SERVER_UNAVAILABLE: Server temporarily unavailable"},
        {"the daily limit on a describe", "Account", limit, true,
         "REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded."},
        {"an outage on a describe", "Contact", outage, true,
         "SERVER_UNAVAILABLE: Server temporarily unavailable"},
    };
    for (const Case& c : cases) {
        failing_.clear();
        if (c.describe) {
            env_.describe = [this](const std::string& object_name) {
                return describe_sobject(salesforce_, db_, "org1", object_name);
            };
            org_.set_describe("User", full_describe(admin_pool_objects()[0]));
            org_.script("GET", "/services/data/v62.0/sobjects/" + c.failing_object + "/describe/", 1,
                        c.reply);
        } else {
            failing_[c.failing_object] = c.reply;
        }
        now_ += 60;
        auto failed = build_admin_pool(env_, db_, "org1");
        ASSERT_FALSE(failed.ok()) << c.what;
        EXPECT_EQ(failed.error().code, codes::kApi) << c.what;
        EXPECT_NE(failed.error().message.find(c.words), std::string::npos)
            << c.what << ": " << failed.error().message;
        auto stored = get_admin_pool(db_, "org1");
        ASSERT_TRUE(stored.ok() && stored->has_value());
        EXPECT_EQ(data_pool_row_to_json(**stored), data_pool_row_to_json(first->row)) << c.what;
        EXPECT_EQ(tables_of(first->row.id),
                  (std::vector<std::string>{"accounts", "contacts", "opportunities", "users"}));
    }
}

TEST_F(AdminPoolTest, TheSnapshotHoldsTheOrgsValuesTypedByEachObjectsDescribe) {
    env_.describe = [this](const std::string& object_name) {
        return describe_sobject(salesforce_, db_, "org1", object_name);
    };
    org_.set_describe("User", testing::describe_reply("User", {{"Id", "id"},
                                                               {"Name", "string"},
                                                               {"IsActive", "boolean"},
                                                               {"Email", "email"},
                                                               {"Title", "string"}}));
    org_.set_describe("Opportunity", testing::describe_reply("Opportunity", {{"Id", "id"},
                                                                             {"Name", "string"},
                                                                             {"AccountId", "reference"},
                                                                             {"OwnerId", "reference"},
                                                                             {"StageName", "picklist"},
                                                                             {"Amount", "currency"},
                                                                             {"CloseDate", "date"},
                                                                             {"IsClosed", "boolean"},
                                                                             {"IsWon", "boolean"},
                                                                             {"CreatedDate", "datetime"},
                                                                             {"LastActivityDate", "date"}}));
    records_["Opportunity"] =
        R"([{"attributes": {"type": "Opportunity", "url": "/services/data/v62.0/sobjects/Opportunity/006A"},
             "Id": "006A", "Name": "Big", "AccountId": "001A", "OwnerId": "005A", "StageName": "Closed Won",
             "Amount": 1500, "CloseDate": "2025-03-31", "IsClosed": true, "IsWon": true,
             "CreatedDate": "2024-01-15T10:30:00.000+0000", "LastActivityDate": null},
            {"attributes": {"type": "Opportunity"}, "Id": "006B", "Name": "Open", "AccountId": null,
             "OwnerId": "005A", "StageName": "Prospecting", "Amount": null, "CloseDate": "2025-06-30",
             "IsClosed": false, "IsWon": false, "CreatedDate": "2024-02-01T08:00:00.000+0000",
             "LastActivityDate": "2024-02-02"}])";

    auto row_built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(row_built.ok()) << row_built.error().message;
    const DataPoolRow* row = &row_built->row;
    const auto file = pools_ / (row->id + ".duckdb");
    EXPECT_EQ(testing::pool_columns(file, "opportunities"),
              (std::vector<testing::PoolColumn>{{"Id", "VARCHAR"},
                                                {"Name", "VARCHAR"},
                                                {"AccountId", "VARCHAR"},
                                                {"OwnerId", "VARCHAR"},
                                                {"StageName", "VARCHAR"},
                                                {"Amount", "DOUBLE"},
                                                {"CloseDate", "DATE"},
                                                {"IsClosed", "BOOLEAN"},
                                                {"IsWon", "BOOLEAN"},
                                                {"CreatedDate", "TIMESTAMP"},
                                                {"LastActivityDate", "DATE"}}));
    EXPECT_EQ(
        testing::pool_rows(file,
                           "SELECT Id, AccountId, Amount, CreatedDate, LastActivityDate FROM opportunities "
                           "ORDER BY Id"),
        (std::vector<std::vector<std::string>>{
            {"006A", "001A", "1500.0", "2024-01-15 10:30:00", "<null>"},
            {"006B", "<null>", "<null>", "2024-02-01 08:00:00", "2024-02-02"}}));
    EXPECT_EQ(
        testing::pool_rows(file, "SELECT Name, IsActive FROM users WHERE Email IS NULL AND Title IS NULL"),
        (std::vector<std::vector<std::string>>{{"Bo", "false"}}));
}

TEST_F(AdminPoolTest, BuildingAgainReplacesThePoolWholeAndKeepsItsId) {
    auto first_built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(first_built.ok()) << first_built.error().message;
    const DataPoolRow* first = &first_built->row;
    // A log of the first file and a second, stray admin row with its file: the rebuild leaves neither.
    testing::write_file(pools_ / (first->id + ".duckdb.wal"), "stale log");
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO data_pools (id, name, table_name, created_at, connection_id, kind) "
                       "VALUES ('stray', 'Admin data', 'users', 1, 'org1', 'admin')")
                .ok());
    }
    testing::write_file(pools_ / "stray.duckdb", "x");

    now_ += 3600;
    records_["Account"] = R"([{"Id": "001A", "Name": "Acme"}, {"Id": "001B", "Name": "Bell"}])";
    auto second_built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(second_built.ok()) << second_built.error().message;
    const DataPoolRow* second = &second_built->row;

    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->created_at, now_);
    EXPECT_EQ(second->last_synced_at, now_);
    EXPECT_EQ(second->row_count, first->row_count + 1);
    EXPECT_EQ(admin_ids(), std::vector<std::string>{first->id});
    EXPECT_EQ(pool_files(), std::set<std::string>{first->id + ".duckdb"});
    // Neither the first creation nor the stray pool's delete left a note for the start-up sweep.
    std::int64_t notes = -1;
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(db_query(*guard, "SELECT COUNT(*) FROM pool_file_notes", {}, [&](Statement& row) {
                        notes = row.column_int64(0);
                    }).ok());
    }
    EXPECT_EQ(notes, 0);
    auto accounts = preview_table_page(pools_ / (first->id + ".duckdb"), "accounts", 10, 0);
    ASSERT_TRUE(accounts.ok()) << accounts.error().message;
    EXPECT_EQ(accounts->total_rows, 2u);
    auto stored = get_admin_pool(db_, "org1");
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_EQ((*stored)->created_at, now_);
}

TEST_F(AdminPoolTest, ALapsedSessionStopsTheQueriesAndKeepsTheEarlierPool) {
    auto first_built = build_admin_pool(env_, db_, "org1");
    ASSERT_TRUE(first_built.ok()) << first_built.error().message;
    const DataPoolRow* first = &first_built->row;
    struct Case {
        std::string lapse_from;
        AppError error;
        std::vector<std::string> asked;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"Account", make_app_error(codes::kSessionExpired, ""), {"User", "Account"}},
        {"User",    make_app_error(codes::kValidation, "couldn't fetch any admin data from this org - check the connection"), {"User"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        asked_.clear();
        lapse_from_ = c.lapse_from;
        lapsed_ = false;
        now_ += 60;
        auto row = build_admin_pool(env_, db_, "org1");
        ASSERT_FALSE(row.ok()) << c.lapse_from;
        EXPECT_EQ(row.error().code, c.error.code) << c.lapse_from;
        if (!c.error.message.empty()) {
            EXPECT_EQ(row.error().message, c.error.message);
        }
        EXPECT_EQ(asked_, c.asked) << c.lapse_from;

        auto stored = get_admin_pool(db_, "org1");
        ASSERT_TRUE(stored.ok() && stored->has_value());
        EXPECT_EQ(data_pool_row_to_json(**stored), data_pool_row_to_json(*first)) << c.lapse_from;
        EXPECT_EQ(pool_files(), std::set<std::string>{first->id + ".duckdb"});
        EXPECT_EQ(tables_of(first->id),
                  (std::vector<std::string>{"accounts", "contacts", "opportunities", "users"}));
    }
}

TEST_F(AdminPoolTest, TheCommandsAnswerNullWithoutAPoolAndTheRowOnceBuilt) {
    testing::CommandRunner runner(db_);
    auto none = runner.call("get_admin_pool", {{"connectionId", "org2"}});
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_TRUE(none->is_null());
    // The demo org answers from its sample data, so the command's own wiring builds a pool.
    testing::add_sample_data_row(db_);
    ::setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
    auto built = runner.call("build_admin_pool", {{"connectionId", "demo"}});
    ASSERT_TRUE(built.ok()) << built.error().message;
    auto got = runner.call("get_admin_pool", {{"connectionId", "demo"}});
    ASSERT_TRUE(got.ok());
    // The build's answer also names what it left out: nothing, on the demo org.
    OrderedJson answered = *built;
    EXPECT_EQ(answered["left_out"].dump(), "[]");
    answered.erase("left_out");
    EXPECT_EQ(got->dump(), answered.dump());
    ::unsetenv("QUORVEL_DATA_DIR");
}

}  // namespace
}  // namespace quorvel
