// The stale-records narration: the short cut, the golden prompt with its cuts and notes, and the blank
// reply's fallback.
#include "admin/stale_records.h"
#include "support/fake_model_calls.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;

// Must match the narration's own text exactly; it is what the user gets when the model's reply has
// nothing but blanks in it.
const char* const kFallback =
    "Start with the owners carrying the most stale records; ask them to update or close out their oldest "
    "ones "
    "so the pipeline reflects reality.";

// Builds the whole prompt around the parts that vary. Each line in findings and owners must end
// with its own newline, since the text here adds one more to make the blank line before the next
// heading.
std::string expected_prompt(const std::string& days, const std::string& findings, const std::string& owners,
                            const std::string& total) {
    return "You are advising a Salesforce ADMINISTRATOR on DATA HYGIENE. Stale records (deals past their "
           "close "
           "date, and records nobody has touched in " +
           days +
           " days) make the org's data untrustworthy. Your job is keeping the data clean and holding record "
           "owners "
           "accountable, NOT chasing the deals yourself.\n\nWhat is stale:\n" +
           findings + "\nWho owns the stale records:\n" + owners + "\nTotal flags raised: " + total +
           ".\n\nGive a short, prioritised recommendation (2 to 4 sentences) for the admin: which OWNERS to "
           "nudge "
           "first to update or clean up their records, and which records are candidates to close out (mark "
           "closed-lost) or otherwise tidy so the pipeline reflects reality. Refer to owners by name. Frame "
           "it as "
           "data hygiene and owner follow-up, not as sales advice about winning the deal. Grounded ONLY in "
           "the "
           "figures above; never invent numbers or names. Be direct and practical, with no preamble.\n\n"
           "Recommendation:";
}

TEST(StaleRecordsNarrationTest, NothingFlaggedAnswersWithoutAModel) {
    StaleRecordsResult result;
    result.inactive_days = 60;
    // An owner without any category does not happen in a normal audit; it is set here to show that
    // the short cut depends on the findings and not on the owners.
    result.owners.push_back({"005A", "Ann", 1, std::nullopt});  // owners alone are nothing to talk about
    auto script = assistant_script();
    auto reply = run_narration(scripted_model_source(script), stale_records_narration(result));
    ASSERT_TRUE(reply.ok());
    // The 60 comes from the result's own window, so the sentence stays true for an audit run with
    // another number of days.
    EXPECT_EQ(*reply, "Nothing looks stale: no overdue opportunities, and no records untouched in 60 days.");
    EXPECT_EQ(script->engines_created, 0);
}

TEST(StaleRecordsNarrationTest, ThePromptListsCategoriesAndOwnersInTheirOrderWithAmountNotes) {
    StaleRecordsResult result;
    result.inactive_days = 90;
    // Equals the category counts, 9 + 5 + 2 + 1 = 17. The prompt prints this field as it is given.
    result.total_flags = 17;
    // clang-format off
    result.categories = {
        {"Account", "no_activity", 9, std::nullopt, {{"Old Co", 400, std::nullopt}}},
        {"Opportunity", "overdue", 5, 98765.4, {}},
        {"Opportunity", "no_activity", 2, 0.0, {}},
        {"opportunity", "overdue", 1, 0.5, {}},
    };
    // The braces in the second name must reach the prompt untouched, which would fail if a name
    // were ever used as part of a format string.
    result.owners = {
        {"005A", "Ann Lee", 10, 98765.4},
        {"005B", "Bo {} Ng", 5, 0.0},
        {"005C", "Cy", 2, std::nullopt},
    };
    // clang-format on
    result.skipped_objects = {"Lead"};
    auto script = assistant_script({std::string("Nudge Ann Lee first.")});
    auto reply = run_narration(scripted_model_source(script), stale_records_narration(result));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Nudge Ann Lee first.");
    ASSERT_EQ(script->calls.size(), 1u);
    // Amounts are rounded to whole numbers: 98765.4 becomes 98765 and 0.5 becomes 1. A sum of 0.0
    // gets no value note, just like a missing one. The kind picks the sentence, the object name
    // keeps its own spelling, and neither the sample "Old Co" nor the skipped "Lead" appears in
    // the prompt.
    EXPECT_EQ(script->calls[0].prompt,
              expected_prompt("90",
                              "- 9 Account records have had no activity in 90 days\n"
                              "- 5 open Opportunity records are past their close date, about 98765 in value\n"
                              "- 2 Opportunity records have had no activity in 90 days\n"
                              "- 1 open opportunity records are past their close date, about 1 in value\n",
                              "- Ann Lee has 10 stale records, about 98765 in value\n"
                              "- Bo {} Ng has 5 stale records\n"
                              "- Cy has 2 stale records\n",
                              "17"));
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);
}

TEST(StaleRecordsNarrationTest, OnlyTwelveCategoriesAndEightOwnersReachThePrompt) {
    // The limits count entries from the front of each list, so the caller's order decides who is
    // dropped. An audit puts the largest first, which means the cut costs the smallest entries.
    StaleRecordsResult result;
    result.inactive_days = 30;
    for (int i = 0; i < 15; ++i)
        result.categories.push_back({"Obj" + std::to_string(i), "no_activity", 1, std::nullopt, {}});
    for (int i = 0; i < 10; ++i)
        result.owners.push_back({"id" + std::to_string(i), "Owner" + std::to_string(i), 1, std::nullopt});
    auto script = assistant_script({std::string("ok")});
    ASSERT_TRUE(run_narration(scripted_model_source(script), stale_records_narration(result)).ok());
    const std::string& prompt = script->calls.at(0).prompt;
    // Obj11 is the twelfth category and Owner7 the eighth owner, the last ones inside their
    // limits; the next of each must be absent.
    EXPECT_NE(prompt.find("- 1 Obj11 records"), std::string::npos);
    EXPECT_EQ(prompt.find("Obj12"), std::string::npos);
    EXPECT_NE(prompt.find("- Owner7 has"), std::string::npos);
    EXPECT_EQ(prompt.find("Owner8"), std::string::npos);
}

TEST(StaleRecordsNarrationTest, NoOwnersGiveThePlaceholderAndABlankReplyTheFallback) {
    // The window is left unset on purpose: the prompt expected below says 90, the default of
    // inactive_days.
    StaleRecordsResult result;
    result.total_flags = 3;
    result.categories = {{"Contact", "no_activity", 3, std::nullopt, {}}};
    // A reply of blanks and a newline is treated as no reply, although the model call itself
    // succeeded.
    auto script = assistant_script({std::string("  \n")});
    auto reply = run_narration(scripted_model_source(script), stale_records_narration(result));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, kFallback);
    // With no owners the section keeps its heading and gets a placeholder line, so the model is
    // told that nobody could be named and is not left with a gap to fill.
    EXPECT_EQ(script->calls.at(0).prompt,
              expected_prompt("90", "- 3 Contact records have had no activity in 90 days\n",
                              "- (no owner could be attributed)\n", "3"));
}

TEST(StaleRecordsNarrationTest, NoModelLoadedIsTheError) {
    StaleRecordsResult result;
    result.categories = {{"Contact", "no_activity", 3, std::nullopt, {}}};
    // A failed call is not a blank reply: the error goes back to the caller, and the fallback
    // advice does not cover it up.
    auto script = assistant_script({make_app_error(codes::kInference, "no model loaded")});
    auto reply = run_narration(scripted_model_source(script), stale_records_narration(result));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "no model loaded");
}

}  // namespace
}  // namespace quorvel
