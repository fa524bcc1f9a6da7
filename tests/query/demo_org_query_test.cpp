// The query commands against the built-in demo org: no network, the same flattening, columns and stamp,
// the stored object list and describes, and a related-object view over the sample records.
#include "query/query_test_db.h"
#include "salesforce/rest_api.h"
#include "support/command_runner.h"
#include "view/related_view.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::QueryTestDb;

class DemoOrgQueryTest : public ::testing::Test {
  protected:
    DemoOrgQueryTest() { t.add_connection("demo"); }
    QueryTestDb t;
    CommandRunner runner{t.db()};
};

TEST_F(DemoOrgQueryTest, ExecuteQueryFlattensTheSelectedFieldsAndStampsTheSavedQuery) {
    t.exec(
        "INSERT INTO saved_queries (id, name, soql_text, created_at, updated_at) VALUES ('q1', 'Q', 's', 1, "
        "1)");
    auto out =
        runner.run("execute_query",
                   {{"connectionId", "demo"}, {"soql", "SELECT Id FROM Account LIMIT 5"}, {"queryId", "q1"}});
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    const auto& result = out.value();
    EXPECT_EQ(result["fetched_count"], 5);
    EXPECT_EQ(result["total_size"], 12);
    EXPECT_EQ(result["columns"], OrderedJson({"Id"}));  // what the query chose, as Salesforce answers
    EXPECT_FALSE(result["records"][0].contains("attributes"));
    EXPECT_EQ(t.count("SELECT last_record_count FROM saved_queries WHERE id = 'q1'"), 5);

    auto named = runner.run("execute_query", {{"connectionId", "demo"},
                                              {"soql", "SELECT Id, Name FROM Account"},
                                              {"queryId", nullptr},
                                              {"columns", {"Name", "Id"}}});
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named.value()["columns"], OrderedJson({"Name", "Id"}));

    auto missing = runner.run("execute_query", {{"connectionId", "demo"}, {"soql", "SELECT Id FROM Widget"}});
    ASSERT_TRUE(missing.decoded);
    ASSERT_FALSE(missing.ok());
    // As an org answers a FROM naming an object it lacks.
    EXPECT_EQ(missing.error().code, "API_ERROR");
    EXPECT_EQ(missing.error().message.rfind("SOQL failed (400 Bad Request): INVALID_TYPE: \nSELECT Id FROM "
                                            "Widget\n               ^\nERROR at Row:1:Column:16\n",
                                            0),
              0u)
        << missing.error().message;
}

TEST_F(DemoOrgQueryTest, ExecuteQueryAnswersCountsAndRefusalsAsSalesforceDoes) {
    auto counted =
        runner.run("execute_query", {{"connectionId", "demo"}, {"soql", "SELECT COUNT() FROM Account"}});
    ASSERT_TRUE(counted.ok()) << (counted.decoded ? counted.error().message : counted.decode_failure);
    EXPECT_EQ(counted.value()["total_size"], 12);
    EXPECT_EQ(counted.value()["fetched_count"], 0);
    EXPECT_TRUE(counted.value()["records"].empty());

    const struct {
        const char* soql;
        const char* start;
    } refused[] = {
        {"SELECT Id, Foo FROM Account",
         "SOQL failed (400 Bad Request): INVALID_FIELD: \nSELECT Id, Foo FROM Account\n"},
        {"SELECT Id FROM Account WHERE Name = 'Acme", "SOQL failed (400 Bad Request): MALFORMED_QUERY: \n"},
    };
    for (const auto& r : refused) {
        auto out = runner.run("execute_query", {{"connectionId", "demo"}, {"soql", r.soql}});
        ASSERT_TRUE(out.decoded) << r.soql;
        ASSERT_FALSE(out.ok()) << r.soql;
        EXPECT_EQ(out.error().code, "API_ERROR") << r.soql;
        EXPECT_EQ(out.error().message.rfind(r.start, 0), 0u) << out.error().message;
    }
}

TEST_F(DemoOrgQueryTest, RemovedSampleDataAnswersNoMore) {
    // What a screen or a live sheet still holds of the sample data cannot be run again or written once
    // "Remove sample data" has taken its row, as with any removed connection.
    ASSERT_TRUE(runner.run("delete_connection", {{"id", "demo"}}).ok());
    const AppError removed = make_app_error(
        codes::kValidation, "The sample data has been removed. Add it back to work with it again.");
    const std::pair<const char*, Json> calls[] = {
        {"execute_query", {{"connectionId", "demo"}, {"soql", "SELECT Id FROM Account"}}},
        {"describe_object", {{"connectionId", "demo"}, {"objectName", "Account"}}},
        {"list_sobjects", {{"connectionId", "demo"}}},
        {"test_connection", {{"connectionId", "demo"}}},
    };
    for (const auto& [name, args] : calls) {
        auto out = runner.run(name, args);
        ASSERT_TRUE(out.decoded) << name << ": " << out.decode_failure;
        ASSERT_FALSE(out.ok()) << name;
        EXPECT_EQ(out.error(), removed) << name;
    }
    auto written = composite_write(default_salesforce_env(), t.db(), "demo", "Account",
                                   {RecordJson{{"Id", "001DEMOACC000001"}, {"Name", "x"}}}, true);
    ASSERT_TRUE(written.error.has_value());
    EXPECT_EQ(*written.error, removed);
    EXPECT_TRUE(written.results.empty());
}

TEST_F(DemoOrgQueryTest, ObjectListAndDescribeComeFromTheSampleData) {
    auto listed = runner.run("list_sobjects", {{"connectionId", "demo"}});
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value().dump(),
              R"([{"name":"Account","label":"Account","queryable":true},)"
              R"({"name":"Opportunity","label":"Opportunity","queryable":true},)"
              R"({"name":"Contact","label":"Contact","queryable":true},)"
              R"({"name":"User","label":"User","queryable":true},)"
              R"({"name":"Lead","label":"Lead","queryable":true},)"
              R"({"name":"OpportunityStage","label":"Opportunity Stage","queryable":true},)"
              R"({"name":"OpportunityContactRole","label":"Opportunity Contact Role",)"
              R"("queryable":true},)"
              R"({"name":"OpportunityLineItem","label":"Opportunity Product","queryable":true}])");

    auto described = runner.run("describe_object", {{"connectionId", "demo"}, {"objectName", "Account"}});
    ASSERT_TRUE(described.ok());
    const auto& d = described.value();
    EXPECT_EQ(d["name"], "Account");
    EXPECT_EQ(d["label_plural"], "");
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "label", "label_plural", "queryable", "fields",
                                              "child_relationships"}));
    ASSERT_FALSE(d["fields"].empty());
    EXPECT_TRUE(d["fields"][0].contains("field_type"));

    auto lower = runner.run("describe_object", {{"connectionId", "demo"}, {"objectName", "account"}});
    ASSERT_FALSE(lower.ok());
    EXPECT_EQ(
        lower.error(),
        make_app_error("API_ERROR", "Describe failed: NOT_FOUND: The requested resource does not exist"));
}

TEST_F(DemoOrgQueryTest, ViewOfAccountsWithTheirContactsAndOpportunities) {
    ViewDefinition view{
        "Account",
        "SELECT Id, Name FROM Account",
        {RelatedSpec{"Contact", "AccountId", std::nullopt, {"LastName"}, std::nullopt},
         RelatedSpec{"Opportunity", "AccountId", std::nullopt, {"Name", "Amount"}, std::nullopt}}};
    auto sheets = expand_view(t.db(), "demo", view, kWorkbookMaxAnchors, kWorkbookMaxRows);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    ASSERT_EQ(sheets->size(), 3u);
    EXPECT_EQ((*sheets)[0].records.size(), 12u);
    EXPECT_FALSE((*sheets)[1].records.empty());
    EXPECT_FALSE((*sheets)[2].records.empty());
    // Each sheet holds the fields its query chose, the link and the Id added to a related one.
    EXPECT_EQ((*sheets)[0].columns, (std::vector<std::string>{"Id", "Name"}));
    EXPECT_EQ((*sheets)[1].columns, (std::vector<std::string>{"AccountId", "Id", "LastName"}));
    EXPECT_EQ((*sheets)[2].columns, (std::vector<std::string>{"AccountId", "Amount", "Id", "Name"}));
    for (const auto& record : (*sheets)[1].records)
        EXPECT_TRUE(record.contains("AccountId"));
}

}  // namespace
}  // namespace quorvel
