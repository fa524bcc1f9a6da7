// The suggested dashboard, as golden JSON, and the field listing it is built from (pools newest first,
// a pool whose file is gone left out).
#include "core/json_record.h"
#include "dashboard/field_listing.h"
#include "dashboard/suggestion.h"
#include "dashboard_fixture.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_table_builder.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace jr = json_record;

SchemaTable table(std::string name, std::vector<std::string> columns) {
    SchemaTable out{std::move(name), {}, std::nullopt, 0};
    for (std::string& column : columns)
        out.columns.push_back({std::move(column), "VARCHAR", {}});
    return out;
}

TEST(DashboardSuggestion, BuildsSectionsFromTableAndColumnNames) {
    // Newest pool first; tables by name as the listing gives them.
    const std::vector<PoolFields> pools = {
        {"p2",
         "Newer",
         {table("Account", {"Id"}),
          table("Opportunity", {"Id", "TotalOpportunityQuantity", "AMOUNT", "StageName"}),
          table("OpportunityContactRole", {"Id", "Role"}), table("Leads", {"Email"})}},
        {"p1",
         "Older",
         {table("AccountContactRelation", {"Id"}), table("contacts", {"EMAIL"}),
          table("opportunities_by_stage", {"stage"}), table("people", {"email"})}},
    };
    const std::string expected =
        R"({"sections":[)"
        R"j({"id":"p2-Account","title":"Accounts (Newer)","metrics":[)j"
        R"({"kind":"base","id":"p2-Account-acct-count","label":"Accounts","pool_id":"p2","table":"Account","measure":"count","column":null,"filters":[],"format":"number"}]},)"
        R"j({"id":"p2-Opportunity","title":"Opportunities (Newer, Opportunity)","metrics":[)j"
        R"({"kind":"base","id":"p2-Opportunity-opp-open-count","label":"Open opportunities","pool_id":"p2","table":"Opportunity","measure":"count","column":null,"filters":[{"column":"StageName","op":"not_in","value":"Closed Won,Closed Lost"}],"format":"number"},)"
        R"({"kind":"base","id":"p2-Opportunity-opp-open-value","label":"Open pipeline value","pool_id":"p2","table":"Opportunity","measure":"sum","column":"AMOUNT","filters":[{"column":"StageName","op":"not_in","value":"Closed Won,Closed Lost"}],"format":"currency"},)"
        R"({"kind":"base","id":"p2-Opportunity-opp-avg-value","label":"Average open deal","pool_id":"p2","table":"Opportunity","measure":"avg","column":"AMOUNT","filters":[{"column":"StageName","op":"not_in","value":"Closed Won,Closed Lost"}],"format":"currency"},)"
        R"({"kind":"base","id":"p2-Opportunity-opp-won","label":"Closed won","pool_id":"p2","table":"Opportunity","measure":"count","column":null,"filters":[{"column":"StageName","op":"eq","value":"Closed Won"}],"format":"number"},)"
        R"({"kind":"base","id":"p2-Opportunity-opp-closed","label":"Closed total","pool_id":"p2","table":"Opportunity","measure":"count","column":null,"filters":[{"column":"StageName","op":"contains","value":"Closed"}],"format":"number"},)"
        R"({"kind":"derived","id":"p2-Opportunity-opp-win-rate","label":"Win rate","left":"p2-Opportunity-opp-won","op":"divide","right":"p2-Opportunity-opp-closed","format":"percent"}]},)"
        R"j({"id":"p2-OpportunityContactRole","title":"Opportunities (Newer, OpportunityContactRole)","metrics":[)j"
        R"({"kind":"base","id":"p2-OpportunityContactRole-opp-open-count","label":"Open opportunities","pool_id":"p2","table":"OpportunityContactRole","measure":"count","column":null,"filters":[],"format":"number"}]},)"
        R"j({"id":"p1-AccountContactRelation","title":"Accounts (Older)","metrics":[)j"
        R"({"kind":"base","id":"p1-AccountContactRelation-acct-count","label":"Accounts","pool_id":"p1","table":"AccountContactRelation","measure":"count","column":null,"filters":[],"format":"number"}]},)"
        R"({"id":"p1-contacts","title":"Contacts","metrics":[)"
        R"({"kind":"base","id":"p1-contacts-contact-count","label":"Contacts","pool_id":"p1","table":"contacts","measure":"count","column":null,"filters":[],"format":"number"},)"
        R"({"kind":"base","id":"p1-contacts-contact-email","label":"With an email address","pool_id":"p1","table":"contacts","measure":"count","column":null,"filters":[{"column":"EMAIL","op":"is_not_empty","value":""}],"format":"number"}]},)"
        R"j({"id":"p1-opportunities_by_stage","title":"Opportunities (Older)","metrics":[)j"
        R"({"kind":"base","id":"p1-opportunities_by_stage-opp-open-count","label":"Open opportunities","pool_id":"p1","table":"opportunities_by_stage","measure":"count","column":null,"filters":[{"column":"stage","op":"not_in","value":"Closed Won,Closed Lost"}],"format":"number"},)"
        R"({"kind":"base","id":"p1-opportunities_by_stage-opp-won","label":"Closed won","pool_id":"p1","table":"opportunities_by_stage","measure":"count","column":null,"filters":[{"column":"stage","op":"eq","value":"Closed Won"}],"format":"number"},)"
        R"({"kind":"base","id":"p1-opportunities_by_stage-opp-closed","label":"Closed total","pool_id":"p1","table":"opportunities_by_stage","measure":"count","column":null,"filters":[{"column":"stage","op":"contains","value":"Closed"}],"format":"number"},)"
        R"({"kind":"derived","id":"p1-opportunities_by_stage-opp-win-rate","label":"Win rate","left":"p1-opportunities_by_stage-opp-won","op":"divide","right":"p1-opportunities_by_stage-opp-closed","format":"percent"}]}]})";
    EXPECT_EQ(jr::to_compact_text(dashboard_config_to_json(suggest_dashboard_from_fields(pools))), expected);
    EXPECT_EQ(jr::to_compact_text(dashboard_config_to_json(suggest_dashboard_from_fields({}))),
              R"({"sections":[]})");
}

class DashboardFieldsTest : public testing::DashboardFixture {};

TEST_F(DashboardFieldsTest, ListsEveryReadablePoolNewestFirstAndSuggestsFromThem) {
    auto built = materialise_pool_table(pool_file_path(pools_, "older"), "accounts", {"Name"}, {{"Acme"}});
    ASSERT_TRUE(built.ok()) << built.error().message;
    built =
        materialise_pool_table(pool_file_path(pools_, "admin1"), "Account", {"Name"}, {{"Beta"}, {"Beta"}});
    ASSERT_TRUE(built.ok()) << built.error().message;
    {
        auto empty = duck::Database::open(pool_file_path(pools_, "empty").string());
        ASSERT_TRUE(empty.ok());
    }
    insert_pool("older", 100);
    insert_pool("admin1", 300, "admin");
    insert_pool("empty", 200);
    insert_pool("gone", 400);  // its file was never there

    auto listed = runner_->call("list_dashboard_fields");
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    EXPECT_EQ(jr::to_compact_text(listed.value()),
              R"([{"pool_id":"admin1","pool_name":"Pool admin1","tables":[{"name":"account","row_count":2,)"
              R"("columns":[{"name":"Name","sql_type":"VARCHAR","samples":["Beta"]}]}]},)"
              R"({"pool_id":"empty","pool_name":"Pool empty","tables":[]},)"
              R"({"pool_id":"older","pool_name":"Pool older","tables":[{"name":"accounts","row_count":1,)"
              R"("columns":[{"name":"Name","sql_type":"VARCHAR","samples":["Acme"]}]}]}])");

    auto suggested = runner_->call("suggest_dashboard_config");
    ASSERT_TRUE(suggested.ok()) << suggested.error().message;
    std::vector<std::string> sections;
    for (const auto& section : suggested.value()["sections"])
        sections.push_back(section["id"].get<std::string>() + ": " + section["title"].get<std::string>());
    // Two pools' accounts (two figures) under titles that tell them apart.
    EXPECT_EQ(sections, (std::vector<std::string>{"admin1-account: Accounts (Pool admin1)",
                                                  "older-accounts: Accounts (Pool older)"}));
}

}  // namespace
}  // namespace quorvel
