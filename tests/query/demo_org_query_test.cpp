// The query commands against the built-in demo org: no network, the same flattening, columns and stamp,
// the stored object list and describes, and a related-object view over the sample records.
#include "query/query_test_db.h"
#include "support/command_runner.h"
#include "view/related_view.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::QueryTestDb;

class DemoOrgQueryTest : public ::testing::Test {
  protected:
    QueryTestDb t;
    CommandRunner runner{t.db()};
};

TEST_F(DemoOrgQueryTest, ExecuteQueryFlattensEveryStoredFieldAndStampsTheSavedQuery) {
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
    const auto& columns = result["columns"];
    EXPECT_GT(columns.size(), 5u);  // every stored field, whatever the select list names
    EXPECT_TRUE(std::is_sorted(columns.begin(), columns.end()));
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
    EXPECT_EQ(missing.error(), make_app_error("API_ERROR", "demo has no object 'Widget'"));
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
    EXPECT_EQ(lower.error(), make_app_error("API_ERROR", "demo has no object 'account'"));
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
    for (const auto& record : (*sheets)[1].records)
        EXPECT_TRUE(record.contains("AccountId"));
}

}  // namespace
}  // namespace quorvel
