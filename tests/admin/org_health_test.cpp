// The org-health verdict: the golden prompt with its cuts and wordings, the short cut and the fallback.
#include "admin/org_health.h"
#include "support/fake_model_calls.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;

TEST(OrgHealthTest, ThePromptWritesTheFourSectionsCutToTheirHeadlines) {
    OrgHealthInput input;
    input.inactive.total_records = 40;
    for (int i = 0; i < 10; ++i)
        input.inactive.groups.push_back({"Account", "005" + std::to_string(i % 4),
                                         "User " + std::to_string(i), static_cast<std::uint64_t>(10 - i),
                                         std::nullopt});
    input.stale.inactive_days = 30;
    input.stale.total_flags = 19;
    input.stale.categories = {{"Opportunity", "overdue", 7, 100.0, {}},
                              {"Account", "no_activity", 12, std::nullopt, {}}};
    input.stale.owners = {{"005A", "Ann", 9, std::nullopt}};
    input.gaps.total_gaps = 3;
    input.gaps.gaps.push_back({});
    input.gaps.gaps[0].label = "Contacts without an account";
    input.gaps.gaps[0].record_count = 3;

    const std::string expected =
        "You are giving a Salesforce ADMINISTRATOR a short org-health summary, based on four data-hygiene "
        "audits "
        "of their org. Speak about data quality and owner accountability, not sales tactics.\n\n"
        "Inactive-owner audit:\n40 records are owned by 4 deactivated user(s).\n  - User 0 owns 10 Account "
        "records\n"
        "  - User 1 owns 9 Account records\n  - User 2 owns 8 Account records\n\n"
        "Stale-records audit:\n19 stale flag(s) raised.\n  - 7 open Opportunity past their close date\n"
        "  - 12 Account untouched in 30 days\n  - Ann has 9 stale records\n\n"
        "Data-quality audit:\nContact details look clean.\n\n"
        "Referential-gaps audit:\n3 record(s) affected.\n  - Contacts without an account (3)\n\n"
        "Write 3 to 5 sentences: first an overall verdict on how healthy the data looks, then the top 2 or 3 "
        "things to fix first and why, grounded ONLY in the figures above. Name owners where given. Never "
        "invent "
        "numbers or names. Be direct and practical, with no preamble.\n\nSummary:";
    EXPECT_EQ(org_health_prompt(input), expected);

    auto script = assistant_script({std::string("  ")});
    auto reply = run_narration(scripted_model_source(script), org_health_narration(input));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(
        *reply,
        "Your org has some hygiene issues to work through; start with the deactivated owners and the oldest "
        "overdue records.");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].prompt, expected);
    EXPECT_EQ(script->calls[0].max_tokens, 500u);
    EXPECT_EQ(script->calls[0].temperature, 0.4f);
}

TEST(OrgHealthTest, StaleOwnersWithoutCategoriesReadAsNothingStaleAndCleanResultsShortCut) {
    OrgHealthInput input;
    input.stale.owners = {{"005A", "Ann", 9, std::nullopt}};
    input.quality.total_issues = 2;
    input.quality.issues.push_back({"Contact", "missing_email", "Contacts without an email", 2, {}});
    EXPECT_NE(org_health_prompt(input).find("Stale-records audit:\nNothing is overdue or stale.\n\n"),
              std::string::npos);
    EXPECT_NE(org_health_prompt(input).find(
                  "Data-quality audit:\n2 record(s) affected.\n  - Contacts without an email (2)\n"),
              std::string::npos);

    OrgHealthInput clean;
    clean.inactive.total_records = 5;  // totals play no part in the short cut
    auto script = assistant_script();
    auto reply = run_narration(scripted_model_source(script), org_health_narration(clean));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(script->engines_created, 0);
}

}  // namespace
}  // namespace quorvel
