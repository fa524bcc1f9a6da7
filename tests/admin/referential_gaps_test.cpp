// The referential-gaps audit against a scripted org: its five checks in table order, skipped objects
// named once, refusals against lapsed sessions, the stable sort, the result read back and its prompt.
#include "admin/referential_gaps.h"
#include "admin/audit_replies.h"
#include "support/fake_model_calls.h"
#include "support/scripted_org.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::count_of;
using testing::refused;

using testing::ScriptedOrg;
using Texts = std::vector<std::string>;

// The five checks as the org sees them: count query, then sample query.
// clang-format off
const std::vector<std::pair<std::string, std::string>> kChecks = {
    {"SELECT COUNT(Id) cnt FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact WHERE AccountId != null)",
     "SELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact WHERE AccountId != null) ORDER BY Name LIMIT 5"},
    {"SELECT COUNT(Id) cnt FROM Account WHERE Id NOT IN (SELECT AccountId FROM Opportunity WHERE AccountId != null)",
     "SELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Opportunity WHERE AccountId != null) ORDER BY Name LIMIT 5"},
    {"SELECT COUNT(Id) cnt FROM Contact WHERE AccountId = null",
     "SELECT Name FROM Contact WHERE AccountId = null ORDER BY Name LIMIT 5"},
    {"SELECT COUNT(Id) cnt FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityContactRole)",
     "SELECT Name FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityContactRole) ORDER BY Name LIMIT 5"},
    {"SELECT COUNT(Id) cnt FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityLineItem)",
     "SELECT Name FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityLineItem) ORDER BY Name LIMIT 5"},
};
// clang-format on

// Check i counts counts[i] (-1: refused) and samples "<kind initial>1", "<kind initial>2".
ScriptedOrg org_counting(const std::vector<int>& counts) {
    // Needs one entry in counts for each check, because counts[i] is read without a bounds test.
    ScriptedOrg org;
    for (size_t i = 0; i < kChecks.size(); ++i) {
        // Any negative count scripts a refusal in place of a number, which the audit answers by
        // skipping the object and going on.
        if (counts[i] < 0)
            org.fail(kChecks[i].first, refused());
        else
            org.answer(kChecks[i].first, count_of(counts[i]));
        // The sample query is answered even when its count is zero or refused, so a needless
        // sample query shows up in asked() and not as an unrelated error. The second row has no
        // Name and is left out of the samples: check 2 ends up with just "R2".
        org.answer(kChecks[i].second,
                   {RecordJson{{"Name", "R" + std::to_string(i)}}, RecordJson{{"Id", "x"}}});
    }
    return org;
}

TEST(ReferentialGapsTest, AnOrgWithoutGapsIsAskedTheFiveCountsInTableOrder) {
    ScriptedOrg org = org_counting({0, 0, 0, 0, 0});
    auto result = analyse_referential_gaps(org.org());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    Texts counts;
    for (const auto& check : kChecks)
        counts.push_back(check.first);
    // Comparing the whole list also proves that a count of zero sends no sample query.
    EXPECT_EQ(org.asked(), counts);
    EXPECT_EQ(referential_gaps_result_to_json(*result).dump(),
              R"({"total_gaps":0,"gaps":[],"skipped_objects":[]})");
}

TEST(ReferentialGapsTest, GapsAreSampledSortedStablyAndSkippedObjectsNamedOnce) {
    // clang-format off
    struct Case { std::vector<int> counts; Texts kinds; Texts skipped; std::uint64_t total; };
    // The counts follow the order of kChecks. In the first case 3, 3, 1, 4, 0 sort to 4, 3, 3, 1;
    // the two threes keep their table order, so account_no_contact stays ahead of account_no_opp,
    // and the total is 11. In the last case Account and Opportunity each have one refused and one
    // answered check, so both are listed as skipped and still report a gap.
    const std::vector<Case> cases = {
        {{3, 3, 1, 4, 0},   {"opp_no_contact_role", "account_no_contact", "account_no_opp", "contact_no_account"}, {}, 11},
        {{-1, -1, 2, 0, 0}, {"contact_no_account"}, {"Account"}, 2},
        {{0, 0, 0, 5, -1},  {"opp_no_contact_role"}, {"Opportunity"}, 5},           // skipped and reported
        {{-1, 1, -1, -1, 1}, {"account_no_opp", "opp_no_line_item"}, {"Account", "Contact", "Opportunity"}, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case gets a fresh org, since asked() collects the queries of one org over its whole
        // life.
        ScriptedOrg org = org_counting(c.counts);
        auto result = analyse_referential_gaps(org.org());
        ASSERT_TRUE(result.ok()) << result.error().to_text();
        Texts kinds, expected_asked;
        for (const ReferentialGap& gap : result->gaps)
            kinds.push_back(gap.kind);
        for (size_t i = 0; i < kChecks.size(); ++i) {
            expected_asked.push_back(kChecks[i].first);
            // A sample query comes right after its own count and before the next count, and is
            // sent for a positive count alone. Counts of 0 and -1 add one query each to the
            // expected list, positive ones add two.
            if (c.counts[i] > 0) expected_asked.push_back(kChecks[i].second);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(result->skipped_objects, c.skipped);
        EXPECT_EQ(result->total_gaps, c.total);
        EXPECT_EQ(org.asked(), expected_asked);
    }
    // A single gap pins the written form of one entry: the label text, the order of the fields and
    // the sample row without a Name being dropped.
    ScriptedOrg org = org_counting({0, 0, 1, 0, 0});
    auto result = analyse_referential_gaps(org.org());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(
        referential_gaps_result_to_json(*result).dump(),
        R"({"total_gaps":1,"gaps":[{"object_name":"Contact","kind":"contact_no_account",)"
        R"("label":"Contacts with no account","record_count":1,"samples":["R2"]}],"skipped_objects":[]})");
}

TEST(ReferentialGapsTest, ARefusedSampleLeavesTheGapWithoutExamples) {
    ScriptedOrg org = org_counting({0, 0, 0, 2, 0});
    // This replaces the answer that org_counting scripted for the same query, so the count of 2
    // succeeds and the sample after it is refused.
    org.fail(kChecks[3].second, refused());
    auto result = analyse_referential_gaps(org.org());
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->gaps.size(), 1u);
    EXPECT_TRUE(result->gaps[0].samples.empty());
    // The object was counted, so a refused sample does not put it among the skipped ones; it costs
    // the gap its examples and nothing else.
    EXPECT_TRUE(result->skipped_objects.empty());
}

TEST(ReferentialGapsTest, ALapsedSessionOrARequestWithoutReplyEndsTheAudit) {
    // Both errors mean that the org gave no verdict on the query itself. Treating them as refusals
    // would report every object as skipped and hide that the audit never really ran, so the error
    // is handed to the caller unchanged.
    for (const AppError& error :
         {make_app_error(codes::kSessionExpired, "Salesforce has signed out this org."),
          make_app_error(codes::kApi, "SOQL request failed: Timeout was reached")}) {
        for (size_t failing = 0; failing < kChecks.size(); ++failing) {
            ScriptedOrg org = org_counting({1, 1, 1, 1, 1});
            org.fail(kChecks[failing].first, error);
            auto result = analyse_referential_gaps(org.org());
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), error);
            // Each check before the failing one has a count of 1 and so sends two queries, and the
            // failing count adds one more. With failing = 3 that is 2 * 3 + 1 = 7, which shows
            // that nothing is sent after the error.
            EXPECT_EQ(org.asked().size(), 2 * failing + 1);
        }
        // The first four counts are zero, so the fifth check's sample query is the one sample
        // asked for. These errors end the audit there too, where a plain refusal would leave the
        // gap without examples.
        ScriptedOrg org = org_counting({0, 0, 0, 0, 1});
        org.fail(kChecks[4].second, error);
        auto result = analyse_referential_gaps(org.org());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), error);
    }
}

TEST(ReferentialGapsTest, TheResultReadsBackInBothFormsAndRefusesWhatDoesNotFit) {
    // The keys stand in reverse order to show that the object form is read by name; the expected
    // text below has them back in the writer's own order.
    const std::string object_form =
        R"({"skipped_objects":["Account"],"gaps":[{"samples":[],"record_count":2,"label":"L","kind":"k",)"
        R"("object_name":"Contact"}],"total_gaps":2})";
    // The array form has no names, so each value is read by its place: total, gaps, skipped
    // objects, and within a gap the object name, kind, label, count and samples.
    const std::string array_form = R"([2,[["Contact","k","L",2,[]]],["Account"]])";
    for (const std::string& text : {object_form, array_form}) {
        ReferentialGapsResult read;
        auto failure = read_referential_gaps_result(json_record::Json::parse(text), read);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_EQ(
            referential_gaps_result_to_json(read).dump(),
            R"({"total_gaps":2,"gaps":[{"object_name":"Contact","kind":"k","label":"L","record_count":2,)"
            R"("samples":[]}],"skipped_objects":["Account"]})");
    }
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> refused_cases = {
        {R"({"total_gaps":0,"gaps":[]})", "missing field `skipped_objects`"},
        {R"({"total_gaps":-1,"gaps":[],"skipped_objects":[]})", "invalid value: integer `-1`, expected u64"},
        {R"([0,[],[],1])", "invalid length 4, expected fewer elements in array"},
        {R"([0,[["Contact","k","L",2]],[]])", "expected struct ReferentialGap with 5 elements"},
        {R"("gaps")", "struct ReferentialGapsResult"},
    };
    // clang-format on
    for (const auto& [text, message] : refused_cases) {
        ReferentialGapsResult read;
        auto failure = read_referential_gaps_result(json_record::Json::parse(text), read);
        ASSERT_TRUE(failure) << text;
        // The complaint is searched for within the failure text, so wording around it may change.
        // The cases cover a missing field, a negative count, one element too many, a gap with one
        // too few, and a value that is neither object nor array.
        EXPECT_NE(failure->find(message), std::string::npos) << *failure;
    }
}

TEST(ReferentialGapsNarrationTest, NoGapsAnswersTheFixedSentenceWithoutAModel) {
    auto script = testing::assistant_script();
    // The skipped object does not count as something to narrate: with no gaps the fixed sentence
    // is returned, and its closing words limit the claim to the objects that were checked.
    auto reply = run_narration(testing::scripted_model_source(script),
                               referential_gaps_narration(ReferentialGapsResult{0, {}, {"Opportunity"}}));
    ASSERT_TRUE(reply.ok()) << reply.error().to_text();
    EXPECT_EQ(*reply,
              "No referential gaps found: accounts, contacts, and opportunities are linked up as expected "
              "in the objects checked.");
    // No engine is created, so the sentence is available even when no model is loaded.
    EXPECT_EQ(script->engines_created, 0);
}

TEST(ReferentialGapsNarrationTest, TheGoldenPromptKeepsTheResultsOrderAndABlankReplyGivesTheFallback) {
    // Out of count order on purpose: the narration never re-sorts.
    ReferentialGapsResult result{
        13,
        {{"Opportunity", "opp_no_contact_role", "Opportunities with no contact roles", 12, {"A"}},
         {"Contact", "contact_no_account", "Contacts with no account", 1, {}}},
        {"Account"}};
    // Once the think block is taken out just blanks remain, and that counts as an empty reply, so
    // the fixed advice is returned instead.
    auto script = testing::assistant_script({std::string("<think>hm</think>  ")});
    auto reply = run_narration(testing::scripted_model_source(script), referential_gaps_narration(result));
    ASSERT_TRUE(reply.ok()) << reply.error().to_text();
    EXPECT_EQ(*reply,
              "Start with the opportunities that have no contact roles, since a deal with no known buyer is "
              "the biggest reporting blind spot.");
    ASSERT_EQ(script->calls.size(), 1u);
    // The prompt is compared byte for byte with a stored text, so any change to the wording has to
    // be made in that file as well.
    EXPECT_EQ(script->calls[0].prompt, testing::read_file(testing::test_data_dir() / "admin_prompts" /
                                                          "referential_gaps_two_gaps.txt"));
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);

    // The result already holds two gaps, so these eleven make thirteen. The prompt lists the first
    // twelve: the two from above and Gap 0 to Gap 9.
    for (int i = 0; i < 11; ++i)
        result.gaps.push_back({"Account", "k", "Gap " + std::to_string(i), 1, {}});
    const std::string prompt = referential_gaps_prompt(result);
    // Matching the blank line and "Total" directly after Gap 9 shows that it closes the list and
    // that no note about left-out gaps follows it.
    EXPECT_NE(prompt.find("- Gap 9 (1 records)\n\nTotal"), std::string::npos);
    EXPECT_EQ(prompt.find("Gap 10"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
