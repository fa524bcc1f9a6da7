// Pools from query results and from related-object views: the commands on the demo org, the stored rows a
// sync reads back, the limits of the view expansion, and failures that must leave no row and no file.
#include "data_pool/pool_from_source.h"

#include "data_pool/duckdb.h"
#include "data_pool/org_pages.h"
#include "data_pool/pool_paths.h"
#include "db/app_database.h"
#include "salesforce/rest_api.h"
#include "support/command_runner.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/sample_data_row.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::TempDir;

class PoolFromSourceTest : public ::testing::Test {
  protected:
    PoolFromSourceTest() {
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        auto conn = open_app_database(dir_.path());
        EXPECT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        testing::add_sample_data_row(db_);
        runner_ = std::make_unique<CommandRunner>(db_);
    }
    ~PoolFromSourceTest() override { unsetenv("QUORVEL_DATA_DIR"); }

    std::filesystem::path pools() const { return dir_ / "pools"; }

    // The data_pools columns a sync reads, as one text per column ("NULL" for none).
    std::vector<std::string> stored(const std::string& id) {
        std::vector<std::string> out;
        auto guard = lock_db(db_);
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(
            db_query(*guard,
                     "SELECT source_file, soql, connection_id, view_json, created_at, last_synced_at, "
                     "row_count, columns_json, auto_sync_minutes, kind FROM data_pools WHERE id = ?1",
                     {SqlValue(id)},
                     [&](Statement& row) {
                         for (int i = 0; i < row.column_count(); ++i)
                             out.push_back(row.column_is_null(i) ? "NULL" : row.column_text(i));
                     })
                .ok());
        return out;
    }
    void exec(const std::string& sql) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto done = db_execute(*guard, sql, {});
        ASSERT_TRUE(done.ok()) << done.error().message;
    }
    std::int64_t pool_rows() {
        std::int64_t n = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, "SELECT count(*) FROM data_pools", {}, [&](Statement& row) {
                        n = row.column_int64(0);
                    }).ok());
        return n;
    }
    size_t pool_files() {
        if (!std::filesystem::exists(pools())) return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(pools()), {}));
    }
    std::vector<std::string> query_column(const std::string& id, const std::string& sql) {
        std::vector<std::string> out;
        auto db = duck::Database::open(pool_file_path(pools(), id).string());
        EXPECT_TRUE(db.ok());
        if (!db.ok()) return out;
        auto conn = duck::Connection::connect(*db);
        auto result = conn->query(sql);
        EXPECT_TRUE(result.ok()) << result.error().message;
        if (!result.ok()) return out;
        for (std::uint64_t r = 0; r < result->row_count(); ++r)
            out.push_back(result->text(0, r).value_or("NULL"));
        return out;
    }
    std::vector<std::string> keys(const OrderedJson& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.push_back(it.key());
        return out;
    }

    // The core call with a scripted org answering every query from `answer`.
    PoolSourceEnv scripted_env(std::function<Result<SoqlResult>(const std::string&)> answer) {
        PoolSourceEnv env;
        env.pools_dir = [this]() -> Result<std::filesystem::path> { return pools(); };
        env.run_soql = [answer](const std::string&, const std::string& soql) { return answer(soql); };
        return env;
    }

    // The core call against a loopback fake org, wired as the commands wire it.
    PoolSourceEnv org_env(const SalesforceEnv& salesforce) {
        PoolSourceEnv env;
        env.pools_dir = [this]() -> Result<std::filesystem::path> { return pools(); };
        env.run_soql = [this, &salesforce](const std::string& connection_id, const std::string& soql) {
            return run_soql(salesforce, db_, connection_id, soql);
        };
        env.run_soql_pages = [this, &salesforce](const std::string& connection_id, const std::string& soql,
                                                 const SoqlPageSink& sink,
                                                 const SoqlTotalCheck& check_total) {
            return run_soql_pages(salesforce, db_, connection_id, soql, sink, check_total);
        };
        env.describe = [this, &salesforce](const std::string& connection_id, const std::string& object_name) {
            return describe_sobject(salesforce, db_, connection_id, object_name);
        };
        return env;
    }

    TempDir dir_;
    DbHandle db_;
    std::unique_ptr<CommandRunner> runner_;
};

const Json kAccountView = Json::parse(R"({
  "anchor_object": "Account",
  "anchor_soql": "SELECT Id, Name FROM Account",
  "related": [
    {"object_name": "Contact", "parent_field": "AccountId", "fields": ["LastName"]},
    {"object_name": "Opportunity", "parent_field": "AccountId", "parent": "Account",
     "fields": ["Name", "Amount"], "filter": "Amount > 0"}
  ]
})");

TEST_F(PoolFromSourceTest, ViewOnTheDemoOrgBuildsATablePerObjectAndStoresWhatASyncReads) {
    auto out = runner_->run(
        "create_relational_data_pool",
        {{"connectionId", "demo"}, {"name", "Accounts with people"}, {"definition", kAccountView}});
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    const OrderedJson& pool = out.value();
    EXPECT_EQ(keys(pool),
              (std::vector<std::string>{"id", "name", "table_name", "source_file", "row_count", "columns",
                                        "created_at", "syncable", "last_synced_at", "auto_sync_minutes"}));
    const std::string id = pool["id"];
    EXPECT_TRUE(check_pool_id(id).ok());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(pool["name"], "Accounts with people");
    EXPECT_EQ(pool["table_name"], "accounts");
    EXPECT_EQ(pool["source_file"], "Salesforce \xC2\xB7 3 objects");
    EXPECT_EQ(pool["syncable"], true);
    EXPECT_EQ(pool["last_synced_at"], pool["created_at"]);
    EXPECT_EQ(pool["auto_sync_minutes"], 0);
    const std::vector<std::string> columns = pool["columns"];
    for (const char* column : {"accounts.Id", "accounts.Name", "contacts.Id", "contacts.AccountId",
                               "contacts.LastName", "opportunities.Amount"})
        EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end()) << column;

    const std::int64_t accounts = std::stoll(query_column(id, "SELECT count(*) FROM accounts")[0]);
    const std::int64_t contacts = std::stoll(query_column(id, "SELECT count(*) FROM contacts")[0]);
    const std::int64_t opportunities = std::stoll(query_column(id, "SELECT count(*) FROM opportunities")[0]);
    EXPECT_EQ(accounts, 12);
    EXPECT_GT(contacts, 0);
    EXPECT_GT(opportunities, 0);
    EXPECT_EQ(pool["row_count"], accounts + contacts + opportunities);
    // Every child links to its parent through the parent field.
    EXPECT_EQ(
        query_column(id, "SELECT count(*) FROM contacts WHERE AccountId NOT IN (SELECT Id FROM accounts)"),
        std::vector<std::string>{"0"});
    EXPECT_EQ(query_column(id, "SELECT typeof(Amount) FROM opportunities LIMIT 1"),
              std::vector<std::string>{"DOUBLE"});

    const std::string created = std::to_string(pool["created_at"].get<std::int64_t>());
    EXPECT_EQ(
        stored(id),
        (std::vector<std::string>{
            "Salesforce \xC2\xB7 3 objects", "NULL", "demo",
            R"({"anchor_object":"Account","anchor_soql":"SELECT Id, Name FROM Account","related":[)"
            R"({"object_name":"Contact","parent_field":"AccountId","parent":null,"fields":["LastName"],)"
            R"("filter":null},{"object_name":"Opportunity","parent_field":"AccountId","parent":"Account",)"
            R"("fields":["Name","Amount"],"filter":"Amount > 0"}]})",
            created, created, std::to_string(pool["row_count"].get<std::int64_t>()),
            nlohmann::json(columns).dump(), "0", "sales"}));

    // The stored definition reads back as the one sent.
    ViewDefinition sent;
    ASSERT_FALSE(read_view_definition(kAccountView, sent).has_value());
    auto read_back = parse_view_definition(stored(id)[3]);
    ASSERT_TRUE(read_back.ok());
    EXPECT_EQ(*read_back, sent);

    auto listed = runner_->run("list_data_pools", Json::object());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0], pool);
}

TEST_F(PoolFromSourceTest, ViewWithoutRelatedObjectsAndTheArrayForm) {
    auto out =
        runner_->run("create_relational_data_pool",
                     {{"connectionId", "demo"},
                      {"name", "Leads"},
                      {"definition", Json::array({"Lead", "SELECT Id, Company FROM Lead", Json::array()})}});
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    EXPECT_EQ(out.value()["source_file"], "Salesforce \xC2\xB7 1 objects");
    EXPECT_EQ(out.value()["table_name"], "leads");
    EXPECT_EQ(out.value()["row_count"], 7);
    EXPECT_EQ(stored(out.value()["id"])[3],
              R"({"anchor_object":"Lead","anchor_soql":"SELECT Id, Company FROM Lead","related":[]})");
}

TEST_F(PoolFromSourceTest, MalformedDefinitionsAreRejectedBeforeTheCommandRuns) {
    Json missing = kAccountView;
    missing.erase("related");
    Json bad_spec = kAccountView;
    bad_spec["related"][0].erase("parent_field");
    for (const Json& definition :
         {missing, bad_spec, Json("SELECT Id FROM Account"), Json::array({"Account"})}) {
        auto out = runner_->run("create_relational_data_pool",
                                {{"connectionId", "demo"}, {"name", "n"}, {"definition", definition}});
        EXPECT_FALSE(out.decoded) << definition.dump();
    }
    auto out = runner_->run("create_relational_data_pool",
                            {{"connectionId", "demo"}, {"name", "n"}, {"definition", missing}});
    EXPECT_NE(out.decode_failure.find("related"), std::string::npos) << out.decode_failure;
    EXPECT_EQ(pool_files(), 0u);
}

TEST_F(PoolFromSourceTest, ViewFailuresStoreNoRowAndLeaveNoFile) {
    struct Case {
        Json definition;
        AppError error;
    };
    Json nobody = {{"anchor_object", "Account"},
                   {"anchor_soql", "SELECT Id FROM Account WHERE Name = 'Nobody'"},
                   {"related", Json::array()}};
    Json widget = {
        {"anchor_object", "Widget"}, {"anchor_soql", "SELECT Id FROM Widget"}, {"related", Json::array()}};
    Json orphan = kAccountView;
    orphan["related"][0]["parent"] = "Campaign";
    // clang-format off
    const std::vector<Case> cases = {
        {nobody, make_app_error(codes::kValidation, "The anchor query returned no records - nothing to build from.")},
        {widget, make_app_error(codes::kApi, "SOQL failed (400 Bad Request): INVALID_TYPE: \nSELECT Id FROM Widget\n               ^\nERROR at Row:1:Column:16\nsObject type 'Widget' is not supported. If you are attempting to use a custom object, be sure to append the '__c' after the entity name. Please reference your WSDL or the describe call for the appropriate names.")},
        {orphan, make_app_error(codes::kValidation, "'Contact' hangs off an object that isn't in this view.")},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto out = runner_->run("create_relational_data_pool",
                                {{"connectionId", "demo"}, {"name", "n"}, {"definition", c.definition}});
        ASSERT_TRUE(out.decoded) << out.decode_failure;
        ASSERT_FALSE(out.ok()) << c.definition.dump();
        EXPECT_EQ(out.error(), c.error);
    }
    EXPECT_EQ(pool_rows(), 0);
    EXPECT_EQ(pool_files(), 0u);
}

TEST_F(PoolFromSourceTest, AnchorLimitIs2000Records) {
    auto anchors = [](size_t n) {
        return [n](const std::string& soql) -> Result<SoqlResult> {
            SoqlResult out;
            if (soql.find(" IN (") != std::string::npos) return out;  // no children
            for (size_t i = 0; i < n; ++i)
                out.records.push_back({{"Id", "001" + std::to_string(i)}});
            out.total_size = n;
            return out;
        };
    };
    ViewDefinition view{"Account", "SELECT Id FROM Account", {}};
    auto over = create_relational_data_pool(scripted_env(anchors(2001)), db_, "c1", "Big", view);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(),
              make_app_error(codes::kValidation,
                             "The anchor query returned 2001 records; the limit is 2000. Narrow the "
                             "filters."));
    auto at = create_relational_data_pool(scripted_env(anchors(2000)), db_, "c1", "Big", view);
    ASSERT_TRUE(at.ok()) << at.error().message;
    EXPECT_EQ(at->row_count, 2000);
    EXPECT_EQ(pool_rows(), 1);
}

TEST_F(PoolFromSourceTest, AnAnchorQueryOverTheLimitIsRefusedFromItsFirstPage) {
    testing::FakeSalesforceOrg org;
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 6001; ++i)
        records.push_back({{"attributes", {{"type", "Account"}}}, {"Id", "001" + std::to_string(i)}});
    org.set_query_records(std::move(records), 2000);
    SalesforceEnv salesforce = testing::connect_fake_org(org, db_, "c1");
    PoolSourceEnv env = org_env(salesforce);
    ViewDefinition view{"Account", "SELECT Id FROM Account", {}};
    auto over = create_relational_data_pool(env, db_, "c1", "Big", view);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(),
              make_app_error(codes::kValidation,
                             "The anchor query returned 6001 records; the limit is 2000. Narrow "
                             "the filters."));
    // The first page alone was asked for: no further page, ahead of time or not.
    size_t queries = 0;
    for (const auto& request : org.requests())
        queries += request.path.rfind("/services/data/v62.0/query", 0) == 0 ? 1 : 0;
    EXPECT_EQ(queries, 1u);
    EXPECT_EQ(pool_rows(), 0);
    EXPECT_EQ(pool_files(), 0u);
}

TEST_F(PoolFromSourceTest, AViewPoolHoldsTheOrgsValuesTypedByEachSheetsDescribe) {
    testing::FakeSalesforceOrg org;
    org.set_describe("Account", testing::describe_reply("Account", {{"Id", "id"},
                                                                    {"Name", "string"},
                                                                    {"BillingPostalCode", "string"},
                                                                    {"Description", "textarea"}}));
    org.set_describe("Opportunity", testing::describe_reply("Opportunity", {{"Id", "id"},
                                                                            {"AccountId", "reference"},
                                                                            {"Name", "string"},
                                                                            {"CloseDate", "date"},
                                                                            {"Amount", "currency"},
                                                                            {"IsWon", "boolean"}}));
    const std::string next = "/services/data/v62.0/query/01gO-2";
    org.on("GET", "/services/data/v62.0/query", [&](const testing::RecordedRequest& request) {
        if (request.params.at("q").find("FROM Opportunity") == std::string::npos)
            return testing::FakeReply{
                200,
                testing::query_page(
                    {R"({"attributes":{"type":"Account","url":"/services/data/v62.0/sobjects/Account/001A"},)"
                     R"("Name":"Acme","Id":"001A","BillingPostalCode":"00501","Description":null,)"
                     R"("Owner":{"attributes":{"type":"User"},"Name":"Ann Lee"}})",
                     R"({"attributes":{"type":"Account"},"Name":"Globex","Id":"001B",)"
                     R"("BillingPostalCode":null,"Description":"Met at the fair","Owner":null})"},
                    2, "")};
        return testing::FakeReply{
            200,
            testing::query_page({R"({"attributes":{"type":"Opportunity"},"AccountId":"001A","Id":"006A",)"
                                 R"("Name":"Big","CloseDate":"2025-03-31","Amount":1500.5,"IsWon":true})"},
                                2, next)};
    });
    org.on("GET", next, [&](const testing::RecordedRequest&) {
        return testing::FakeReply{
            200,
            testing::query_page({R"({"attributes":{"type":"Opportunity"},"AccountId":"001B","Id":"006B",)"
                                 R"("Name":"Small","CloseDate":null,"Amount":null,"IsWon":false})"},
                                2, "")};
    });
    SalesforceEnv salesforce = testing::connect_fake_org(org, db_, "c1");
    PoolSourceEnv env = org_env(salesforce);
    ViewDefinition view{
        "Account",
        "SELECT Name, Id, BillingPostalCode, Description, Owner.Name FROM Account",
        {RelatedSpec{"Opportunity", "AccountId", {}, {"Name", "CloseDate", "Amount", "IsWon"}, {}}}};

    auto row = create_relational_data_pool(env, db_, "c1", "Deals", view);
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(row->columns,
              (std::vector<std::string>{"accounts.Name", "accounts.Id", "accounts.BillingPostalCode",
                                        "accounts.Description", "accounts.Owner", "opportunities.AccountId",
                                        "opportunities.Id", "opportunities.Name", "opportunities.CloseDate",
                                        "opportunities.Amount", "opportunities.IsWon"}));
    const auto file = pool_file_path(pools(), row->id);
    EXPECT_EQ(testing::pool_columns(file, "opportunities"),
              (std::vector<testing::PoolColumn>{{"AccountId", "VARCHAR"},
                                                {"Id", "VARCHAR"},
                                                {"Name", "VARCHAR"},
                                                {"CloseDate", "DATE"},
                                                {"Amount", "DOUBLE"},
                                                {"IsWon", "BOOLEAN"}}));
    EXPECT_EQ(
        testing::pool_rows(file,
                           "SELECT a.Name, a.BillingPostalCode, a.Description IS NULL, a.Owner, o.CloseDate, "
                           "o.Amount, o.IsWon FROM accounts a JOIN opportunities o ON o.AccountId = a.Id "
                           "ORDER BY a.Name"),
        (std::vector<std::vector<std::string>>{
            {"Acme", "00501", "true", "Ann Lee", "2025-03-31", "1500.5", "true"},
            {"Globex", "<null>", "false", "<null>", "<null>", "<null>", "false"}}));
}

TEST_F(PoolFromSourceTest, AFailedViewBuildOrInsertRemovesTheNewFile) {
    // Two fields that differ only in case: DuckDB refuses the table.
    auto clashing = [](const std::string& soql) -> Result<SoqlResult> {
        SoqlResult out;
        if (soql.find(" IN (") == std::string::npos) {
            out.records.push_back({{"Id", "001A"}});
        } else {
            out.records.push_back({{"Id", "003A"}, {"AccountId", "001A"}, {"Amount", "1"}, {"amount", "2"}});
        }
        return out;
    };
    ViewDefinition view{
        "Account", "SELECT Id FROM Account", {RelatedSpec{"Contact", "AccountId", {}, {"Amount"}, {}}}};
    auto failed = create_relational_data_pool(scripted_env(clashing), db_, "c1", "Clash", view);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, codes::kDb);
    EXPECT_EQ(failed.error().message.rfind("failed to create table: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(pool_files(), 0u);

    exec("CREATE TRIGGER full BEFORE INSERT ON data_pools BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    ViewDefinition plain{"Account", "SELECT Id FROM Account", {}};
    auto refused = create_relational_data_pool(scripted_env(clashing), db_, "c1", "Plain", plain);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), make_app_error(codes::kDb, "failed to save pool: disk full"));
    auto results =
        runner_->run("create_data_pool_from_results",
                     {{"name", "R"}, {"columns", {"A"}}, {"rows", Json::array({Json::array({"1"})})}});
    ASSERT_TRUE(results.decoded);
    EXPECT_EQ(results.error(), make_app_error(codes::kDb, "failed to save pool: disk full"));
    EXPECT_EQ(pool_files(), 0u);
    EXPECT_EQ(pool_rows(), 0);
}

TEST_F(PoolFromSourceTest, ResultsBuildOneTableNamedAfterThePool) {
    Json rows = Json::array({Json::array({"001", " Acme ", "1,200"}), Json::array({"002"}),
                             Json::array({"003", "Globex", "300", "extra"})});
    auto out =
        runner_->run("create_data_pool_from_results", {{"name", "Q3 Pipeline"},
                                                       {"columns", {"Id", "Name", "Amount"}},
                                                       {"rows", rows},
                                                       {"soql", "SELECT Id, Name, Amount FROM Opportunity"},
                                                       {"connectionId", "demo"}});
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    const OrderedJson& pool = out.value();
    const std::string id = pool["id"];
    EXPECT_EQ(pool.dump(), OrderedJson({{"id", id},
                                        {"name", "Q3 Pipeline"},
                                        {"table_name", "q3_pipeline"},
                                        {"source_file", "Salesforce query"},
                                        {"row_count", 3},
                                        {"columns", {"Id", "Name", "Amount"}},
                                        {"created_at", pool["created_at"]},
                                        {"syncable", true},
                                        {"last_synced_at", nullptr},
                                        {"auto_sync_minutes", 0}})
                               .dump());
    const std::string created = std::to_string(pool["created_at"].get<std::int64_t>());
    EXPECT_EQ(stored(id), (std::vector<std::string>{
                              "Salesforce query", "SELECT Id, Name, Amount FROM Opportunity", "demo", "NULL",
                              created, "NULL", "3", R"(["Id","Name","Amount"])", "0", "sales"}));
    EXPECT_EQ(query_column(id,
                           "SELECT coalesce(Name, 'NULL') || '|' || coalesce(Amount::VARCHAR, 'NULL') FROM "
                           "q3_pipeline ORDER BY Id"),
              (std::vector<std::string>{"Acme|1200.0", "|NULL", "Globex|300.0"}));
}

TEST_F(PoolFromSourceTest, ResultsAreSyncableOnlyWithBothQueryAndConnection) {
    struct Case {
        Json soql, connection;
        bool syncable;
        std::string stored_soql, stored_connection;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT Id FROM Account", nullptr,  false, "SELECT Id FROM Account", "NULL"},
        {nullptr,                  "demo",   false, "NULL",                   "demo"},
        {nullptr,                  nullptr,  false, "NULL",                   "NULL"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto out = runner_->run("create_data_pool_from_results", {{"name", "R"},
                                                                  {"columns", {"Id"}},
                                                                  {"rows", Json::array({Json::array({"1"})})},
                                                                  {"soql", c.soql},
                                                                  {"connectionId", c.connection}});
        ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
        EXPECT_EQ(out.value()["syncable"], c.syncable);
        auto row = stored(out.value()["id"]);
        EXPECT_EQ(row[1], c.stored_soql);
        EXPECT_EQ(row[2], c.stored_connection);
    }
    // Absent optional arguments are none as well.
    auto bare =
        runner_->run("create_data_pool_from_results",
                     {{"name", "R"}, {"columns", {"Id"}}, {"rows", Json::array({Json::array({"1"})})}});
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value()["syncable"], false);
}

TEST_F(PoolFromSourceTest, ResultsRefusals) {
    auto empty = runner_->run("create_data_pool_from_results",
                              {{"name", "R"}, {"columns", {"Id"}}, {"rows", Json::array()}});
    ASSERT_TRUE(empty.decoded);
    EXPECT_EQ(empty.error(), make_app_error(codes::kValidation, "no rows to save - run a query first"));
    EXPECT_FALSE(std::filesystem::exists(pools()));

    auto no_columns =
        runner_->run("create_data_pool_from_results",
                     {{"name", "R"}, {"columns", Json::array()}, {"rows", Json::array({Json::array()})}});
    ASSERT_TRUE(no_columns.decoded);
    EXPECT_EQ(no_columns.error(), make_app_error(codes::kValidation, "query has no columns"));
    EXPECT_TRUE(std::filesystem::is_directory(pools()));
    EXPECT_EQ(pool_files(), 0u);

    // A result of 100,000 columns is refused before any file is made, however few its rows.
    Json wide_columns = Json::array();
    for (int i = 0; i < 100000; ++i)
        wide_columns.push_back("Field" + std::to_string(i) + "__c");
    std::filesystem::remove_all(pools());
    auto wide =
        runner_->run("create_data_pool_from_results",
                     {{"name", "R"}, {"columns", wide_columns}, {"rows", Json::array({Json::array({"1"})})}});
    ASSERT_TRUE(wide.decoded);
    EXPECT_EQ(wide.error(), make_app_error(codes::kValidation,
                                           "too many columns: 100000 (a pool table holds at most 2048)"));
    EXPECT_FALSE(std::filesystem::exists(pools()));

    for (const Json& cell : {Json(1), Json(true), Json(nullptr)}) {
        auto typed =
            runner_->run("create_data_pool_from_results",
                         {{"name", "R"}, {"columns", {"Id"}}, {"rows", Json::array({Json::array({cell})})}});
        EXPECT_FALSE(typed.decoded) << cell.dump();
    }
    EXPECT_EQ(pool_rows(), 0);

    // A pools folder that cannot be made: a file stands where it should be.
    std::filesystem::remove_all(pools());
    testing::write_file(pools(), "not a folder");
    auto blocked =
        runner_->run("create_data_pool_from_results",
                     {{"name", "R"}, {"columns", {"Id"}}, {"rows", Json::array({Json::array({"1"})})}});
    ASSERT_TRUE(blocked.decoded);
    EXPECT_EQ(blocked.error().code, codes::kIo);
    EXPECT_EQ(blocked.error().message.rfind("failed to create pools dir: ", 0), 0u)
        << blocked.error().message;
}

}  // namespace
}  // namespace quorvel
