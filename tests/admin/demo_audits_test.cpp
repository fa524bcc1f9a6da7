// The audits through their commands on the built-in demo org: each finds something to show.
#include "db/app_database.h"
#include "support/command_runner.h"
#include "support/sample_data_row.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

// Each test gets its own fixture object, so it opens a database in a directory of its own, fills
// it with the sample row, and goes through the runner by command name. Members are destroyed in
// reverse order, so the runner goes before the directory its database was opened in.
class DemoAuditsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        // A fatal failure here makes gtest skip the test body, which would otherwise dereference a
        // null runner_.
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        DbHandle db(std::move(conn).value());
        testing::add_sample_data_row(db);
        runner_ = std::make_unique<testing::CommandRunner>(db);
    }
    testing::TempDir dir_;
    std::unique_ptr<testing::CommandRunner> runner_;
};

TEST_F(DemoAuditsTest, StaleRecordsFindOverdueAndQuietSetsAndWhoCarriesThem) {
    auto result = runner_->call("analyse_stale_records", Json{{"connectionId", "demo"}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    // The total is the sum of the four categories checked below: 9 + 6 + 6 + 3 = 24.
    EXPECT_EQ((*result)["total_flags"], 24);
    std::vector<std::string> sets;
    for (const Json& c : (*result)["categories"]) {
        sets.push_back(c["object_name"].get<std::string>() + "/" + c["kind"].get<std::string>() + "/" +
                       std::to_string(c["record_count"].get<int>()));
        EXPECT_FALSE(c["samples"].empty());
    }
    // Comparing vectors pins the order as well as the content: larger counts come first, and of
    // the two sixes Account precedes Contact.
    EXPECT_EQ(sets, (std::vector<std::string>{"Opportunity/overdue/9", "Account/no_activity/6",
                                              "Contact/no_activity/6", "Opportunity/no_activity/3"}));
    EXPECT_EQ((*result)["categories"][0]["total_amount"], 1643000.0);
    ASSERT_FALSE((*result)["owners"].empty());
    EXPECT_EQ((*result)["owners"][0]["owner_name"], "Tom Becker");
    EXPECT_EQ((*result)["owners"][0]["record_count"], 8);
    EXPECT_TRUE((*result)["skipped_objects"].empty());
}

TEST_F(DemoAuditsTest, InactiveOwnersFindTheDeactivatedUsersRecords) {
    auto result = runner_->call("analyse_inactive_owners", Json{{"connectionId", "demo"}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)["inactive_user_count"], 2);
    EXPECT_EQ((*result)["total_records"], 10);
    // A set, because the check concerns who appears, not in which order or in how many groups.
    std::set<std::string> owners;
    double value = 0;
    for (const Json& g : (*result)["groups"]) {
        owners.insert(g["owner_name"].get<std::string>());
        // A group may carry a total_amount that is not a number, and get<double>() would throw on
        // it.
        if (g["total_amount"].is_number()) value += g["total_amount"].get<double>();
    }
    EXPECT_EQ(owners, (std::set<std::string>{"Grace Okafor", "Tom Becker"}));
    EXPECT_EQ(value, 325000.0);
    EXPECT_TRUE((*result)["skipped_objects"].empty());
}

TEST_F(DemoAuditsTest, PicklistsFindValuesOutsideTheActiveOptions) {
    auto result = runner_->call("analyse_picklist_hygiene",
                                Json{{"connectionId", "demo"}, {"objectName", "Opportunity"}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_FALSE((*result)["fields"].empty());
    const Json& first = (*result)["fields"][0];
    EXPECT_EQ(first["field_name"], "LeadSource");
    // The whole array is compared, so a second invalid value on LeadSource would fail here too.
    EXPECT_EQ(first["invalid_values"], Json::parse(R"([{"value":"Webinar","count":2}])"));
}

}  // namespace
}  // namespace quorvel
