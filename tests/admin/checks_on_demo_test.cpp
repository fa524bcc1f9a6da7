// The org checks against the built-in demo org: each finds something there, through the same client
// path a live connection takes.
#include "admin/data_quality.h"
#include "admin/referential_gaps.h"
#include "admin/team_play.h"
#include "query/query_test_db.h"
#include "support/sample_data_row.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

class ChecksOnDemoTest : public ::testing::Test {
  protected:
    ChecksOnDemoTest() { testing::add_sample_data_row(db_.db()); }
    AdminOrg demo() { return connected_admin_org(db_.db(), "demo"); }
    testing::QueryTestDb db_;
};

TEST_F(ChecksOnDemoTest, TheDataQualityAuditFindsUnreachablePeople) {
    auto result = analyse_data_quality(demo());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    EXPECT_TRUE(result->skipped_objects.empty());
    std::set<std::string> found;
    for (const DataQualityIssue& issue : result->issues) {
        found.insert(issue.object_name + " " + issue.kind);
        EXPECT_GT(issue.record_count, 0u);
        EXPECT_FALSE(issue.samples.empty()) << issue.label;
    }
    for (const char* expected : {"Contact missing_email", "Lead missing_email", "Contact no_contact_method"})
        EXPECT_TRUE(found.count(expected)) << expected;
    EXPECT_GT(result->total_issues, 0u);
}

TEST_F(ChecksOnDemoTest, TheReferentialGapsAuditFindsUnlinkedRecords) {
    auto result = analyse_referential_gaps(demo());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    EXPECT_TRUE(result->skipped_objects.empty());
    std::set<std::string> kinds;
    for (const ReferentialGap& gap : result->gaps)
        kinds.insert(gap.kind);
    for (const char* expected : {"contact_no_account", "opp_no_contact_role", "opp_no_line_item"})
        EXPECT_TRUE(kinds.count(expected)) << expected;
}

TEST_F(ChecksOnDemoTest, TheTeamsPipelineAndARepsOpenDealsShowUp) {
    auto active = list_org_users(demo(), true);
    auto everyone = list_org_users(demo(), false);
    ASSERT_TRUE(active.ok()) << active.error().to_text();
    ASSERT_TRUE(everyone.ok()) << everyone.error().to_text();
    ASSERT_FALSE(active->empty());
    EXPECT_GT(everyone->size(), active->size());  // the deactivated users too
    for (const OrgUser& user : *active)
        EXPECT_TRUE(user.is_active) << user.id;

    std::vector<std::string> ids;
    for (const OrgUser& user : *everyone)
        ids.push_back(user.id);
    auto team = team_state_of_play(demo(), ids);
    ASSERT_TRUE(team.ok()) << team.error().to_text();
    ASSERT_EQ(team->size(), ids.size());
    const TeamMemberState* busiest = nullptr;
    std::uint64_t overdue = 0, neglected = 0;
    for (const TeamMemberState& row : *team) {
        overdue += row.overdue_count;
        neglected += row.neglected_count;
        if (!busiest || row.open_count > busiest->open_count) busiest = &row;
    }
    ASSERT_NE(busiest, nullptr);
    EXPECT_GT(busiest->open_count, 0u);
    EXPECT_GT(busiest->open_value, 0.0);
    EXPECT_TRUE(busiest->last_activity);
    EXPECT_GT(overdue, 0u);
    EXPECT_GT(neglected, 0u);

    auto deals = rep_open_opps(demo(), busiest->owner_id);
    ASSERT_TRUE(deals.ok()) << deals.error().to_text();
    EXPECT_EQ(deals->size(), busiest->open_count);
}

}  // namespace
}  // namespace quorvel
