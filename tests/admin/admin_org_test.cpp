// The org view of the audits: SOQL string escaping, and the scripted org the audit tests answer from.
#include "admin/admin_org.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(AdminOrgTest, StringLiteralsEscapeQuotesAndBackslashesOnly) {
    // clang-format off
    EXPECT_EQ(escape_soql_string(""), "");
    EXPECT_EQ(escape_soql_string("O'Brien"), "O\\'Brien");
    EXPECT_EQ(escape_soql_string("a\\b"), "a\\\\b");
    EXPECT_EQ(escape_soql_string("\\'"), "\\\\\\'");
    EXPECT_EQ(escape_soql_string("Zoë \"x\""), "Zoë \"x\"");
    // clang-format on
}

TEST(AdminOrgTest, TheScriptedOrgAnswersExactTextsAndNotesEveryQuestion) {
    testing::ScriptedOrg scripted;
    scripted.answer("SELECT Id FROM User", {RecordJson{{"Id", "005A"}}});
    scripted.fail("SELECT Id FROM Lead", make_app_error("INVALID_TYPE", "No Lead here."));
    AdminOrg org = scripted.org();
    auto users = org.run_soql("SELECT Id FROM User");
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(users.value().records.size(), 1u);
    EXPECT_EQ(org.run_soql("SELECT Id FROM Lead").error().code, "INVALID_TYPE");
    EXPECT_FALSE(org.run_soql("SELECT Id FROM user").ok());
    EXPECT_FALSE(org.describe_sobject("Account").ok());
    EXPECT_EQ(scripted.asked(), (std::vector<std::string>{"SELECT Id FROM User", "SELECT Id FROM Lead",
                                                          "SELECT Id FROM user", "describe Account"}));
}

}  // namespace
}  // namespace quorvel
