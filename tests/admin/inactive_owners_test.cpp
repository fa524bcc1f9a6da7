// The inactive-owners audit against a scripted org, its result read back, and its narration.
#include "admin/inactive_owners.h"
#include "admin/audit_replies.h"
#include "support/fake_model_calls.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::owner_row;
using testing::refused;
using testing::scripted_model_source;
using testing::ScriptedOrg;

const std::string kUsers = "SELECT Id, Name FROM User WHERE IsActive = false LIMIT 500";

std::string count_soql(const std::string& object, const std::string& ids) {
    const bool opp = object == "Opportunity" || object == "opportunity";
    return "SELECT OwnerId, COUNT(Id) cnt" + std::string(opp ? ", SUM(Amount) amt" : "") + " FROM " + object +
           " WHERE OwnerId IN (" + ids + ") GROUP BY OwnerId";
}

std::string compact(const InactiveOwnersResult& result) {
    return json_record::to_compact_text(inactive_owners_to_json(result));
}

TEST(InactiveOwnersTest, AnOrgWithoutDeactivatedUsersAsksOneQuery) {
    ScriptedOrg scripted;
    scripted.answer(kUsers, {RecordJson{{"Name", "no id"}}, RecordJson{{"Id", ""}}, RecordJson("x")});
    auto result = analyse_inactive_owners(scripted.org(), default_inactive_owner_objects());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(), std::vector<std::string>{kUsers});
    EXPECT_EQ(compact(*result),
              R"({"inactive_user_count":0,"total_records":0,"groups":[],"skipped_objects":[]})");
}

TEST(InactiveOwnersTest, TheDefaultListCountsEachObjectForTheDeactivatedIds) {
    ScriptedOrg scripted;
    scripted.answer(kUsers,
                    {RecordJson{{"Id", "005A"}, {"Name", "Ann"}}, RecordJson{{"Id", "005B"}, {"Name", 7}},
                     RecordJson{{"Id", "005C"}, {"Name", "Cy"}}});
    const std::string ids = "'005A', '005B', '005C'";
    scripted.answer(count_soql("Account", ids),
                    {owner_row("005A", 3), owner_row("005B", 2), owner_row("005Z", 1)});
    scripted.answer(count_soql("Contact", ids), {owner_row("005A", 3)});
    scripted.answer(count_soql("Opportunity", ids),
                    {owner_row("005A", 2, 250000.5), owner_row("005B", 1, 0)});
    auto result = analyse_inactive_owners(scripted.org(), default_inactive_owner_objects());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{kUsers, count_soql("Account", ids), count_soql("Contact", ids),
                                        count_soql("Opportunity", ids)}));
    // Equal counts keep object order; Cy owns nothing and shows only in the user count.
    EXPECT_EQ(
        compact(*result),
        R"({"inactive_user_count":3,"total_records":12,"groups":[)"
        R"({"object_name":"Account","owner_id":"005A","owner_name":"Ann","record_count":3,"total_amount":null},)"
        R"({"object_name":"Contact","owner_id":"005A","owner_name":"Ann","record_count":3,"total_amount":null},)"
        R"({"object_name":"Account","owner_id":"005B","owner_name":"Unknown","record_count":2,"total_amount":null},)"
        R"({"object_name":"Opportunity","owner_id":"005A","owner_name":"Ann","record_count":2,"total_amount":250000.5},)"
        R"({"object_name":"Account","owner_id":"005Z","owner_name":"005Z","record_count":1,"total_amount":null},)"
        R"({"object_name":"Opportunity","owner_id":"005B","owner_name":"Unknown","record_count":1,"total_amount":0.0}],)"
        R"("skipped_objects":[]})");
}

TEST(InactiveOwnersTest, FourHundredFiftyUsersAreCountedIn200_200_50AndAFailedGroupDropsTheObject) {
    ScriptedOrg scripted;
    std::vector<RecordJson> users;
    std::vector<std::string> lists(3);
    for (int i = 0; i < 450; ++i) {
        std::string id = "005u" + std::to_string(i);
        std::string written = id;
        if (i == 7) id = "005'q", written = "005\\'q";
        if (i == 8) id = "005\\b", written = "005\\\\b";
        users.push_back(RecordJson{{"Id", id}, {"Name", "U" + std::to_string(i)}});
        std::string& list = lists[i / 200];
        list += (list.empty() ? "'" : ", '") + written + "'";
    }
    scripted.answer(kUsers, users);
    scripted.answer(count_soql("Account", lists[0]), {owner_row("005'q", 4)});
    scripted.answer(count_soql("Account", lists[1]), {owner_row("005u300", 9)});
    scripted.fail(count_soql("Account", lists[2]), refused());
    scripted.answer(count_soql("Contact", lists[0]), {owner_row("005\\b", 1)});
    scripted.answer(count_soql("Contact", lists[1]), {});
    scripted.answer(count_soql("Contact", lists[2]), {owner_row("005u449", 2), owner_row("005\\b", 1)});
    auto result = analyse_inactive_owners(scripted.org(), {"Account", "Contact"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(), (std::vector<std::string>{
                                    kUsers, count_soql("Account", lists[0]), count_soql("Account", lists[1]),
                                    count_soql("Account", lists[2]), count_soql("Contact", lists[0]),
                                    count_soql("Contact", lists[1]), count_soql("Contact", lists[2])}));
    EXPECT_EQ(result->inactive_user_count, 450u);
    EXPECT_EQ(result->skipped_objects, std::vector<std::string>{"Account"});
    EXPECT_EQ(
        compact(*result),
        R"({"inactive_user_count":450,"total_records":4,"groups":[)"
        R"({"object_name":"Contact","owner_id":"005\\b","owner_name":"U8","record_count":2,"total_amount":null},)"
        R"({"object_name":"Contact","owner_id":"005u449","owner_name":"U449","record_count":2,"total_amount":null}],)"
        R"("skipped_objects":["Account"]})");
}

TEST(InactiveOwnersTest, ExplicitListsAreUsedAsGivenAndBadNamesNeverReachTheOrg) {
    ScriptedOrg scripted;
    scripted.answer(kUsers, {RecordJson{{"Id", "005A"}, {"Name", "Ann"}}});
    scripted.fail(count_soql("Lead", "'005A'"), refused());
    scripted.answer(count_soql("opportunity", "'005A'"), {owner_row("005A", 1, 10)});
    // clang-format off
    const std::vector<std::string> objects = {
        "Lead",
        "Account WHERE OwnerId != null",
        "Contact GROUP BY OwnerId",
        "opportunity",
        "Lead",
    };
    // clang-format on
    auto result = analyse_inactive_owners(scripted.org(), objects);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{kUsers, count_soql("Lead", "'005A'"),
                                        count_soql("opportunity", "'005A'"), count_soql("Lead", "'005A'")}));
    EXPECT_EQ(result->skipped_objects, (std::vector<std::string>{"Lead", "Account WHERE OwnerId != null",
                                                                 "Contact GROUP BY OwnerId", "Lead"}));
    ASSERT_EQ(result->groups.size(), 1u);
    EXPECT_EQ(result->groups[0].object_name, "opportunity");
    EXPECT_EQ(result->groups[0].total_amount, 10.0);

    ScriptedOrg empty;
    empty.answer(kUsers, {RecordJson{{"Id", "005A"}}});
    auto none = analyse_inactive_owners(empty.org(), {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(empty.asked(), std::vector<std::string>{kUsers});
    EXPECT_EQ(none->inactive_user_count, 1u);
}

TEST(InactiveOwnersTest, TheUsersQueryFailingOrTheSessionLapsingEndsTheAudit) {
    const AppError lapsed = make_app_error("SESSION_EXPIRED", "Salesforce has signed out this org.");
    const AppError unanswered = make_app_error("API_ERROR", "SOQL request failed: timed out");
    // clang-format off
    const std::vector<std::pair<std::string, AppError>> cases = {
        {kUsers, refused()},
        {kUsers, lapsed},
        {count_soql("Account", "'005A'"), lapsed},
        {count_soql("Contact", "'005A'"), unanswered},
    };
    // clang-format on
    for (const auto& [soql, error] : cases) {
        ScriptedOrg scripted;
        scripted.answer(kUsers, {RecordJson{{"Id", "005A"}, {"Name", "Ann"}}});
        scripted.answer(count_soql("Account", "'005A'"), {owner_row("005A", 1)});
        scripted.answer(count_soql("Contact", "'005A'"), {});
        scripted.fail(soql, error);
        auto result = analyse_inactive_owners(scripted.org(), {"Account", "Contact"});
        ASSERT_FALSE(result.ok()) << soql;
        EXPECT_EQ(result.error(), error);
        EXPECT_EQ(scripted.asked().back(), soql);
    }
}

TEST(InactiveOwnersTest, AResultReadsBackInBothFormsAndRefusesWhatDoesNotFit) {
    const std::string expected =
        R"({"inactive_user_count":2,"total_records":5,"groups":[{"object_name":"Account","owner_id":"005A",)"
        R"("owner_name":"Ann","record_count":5,"total_amount":null}],"skipped_objects":[]})";
    // clang-format off
    const std::vector<std::string> fits = {
        R"({"inactive_user_count":2,"total_records":5,"groups":[{"object_name":"Account","owner_id":"005A","owner_name":"Ann","record_count":5,"x":1}],"skipped_objects":[]})",
        R"([2,5,[["Account","005A","Ann",5,null]],[]])",
    };
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"inactive_user_count":2,"total_records":5,"groups":[],"groups":[],"skipped_objects":[]})", "duplicate field `groups`"},
        {R"({"inactive_user_count":2,"total_records":5,"groups":[{"object_name":"A","owner_id":"x","record_count":5}],"skipped_objects":[]})", "missing field `owner_name`"},
        {R"([2,5,[["Account","005A","Ann",5]],[]])", "invalid length"},
        {R"({"inactive_user_count":2.5,"total_records":5,"groups":[],"skipped_objects":[]})", "invalid type"},
    };
    // clang-format on
    for (const std::string& text : fits) {
        InactiveOwnersResult result;
        auto parsed = json_record::parse_json_text(text);
        ASSERT_TRUE(parsed.ok());
        ASSERT_EQ(json_record::read_record(*parsed, inactive_owners_shape(), result), std::nullopt) << text;
        EXPECT_EQ(compact(result), expected);
    }
    for (const auto& [text, complaint] : refusals) {
        InactiveOwnersResult result;
        auto parsed = json_record::parse_json_text(text);
        ASSERT_TRUE(parsed.ok());
        auto failure = json_record::read_record(*parsed, inactive_owners_shape(), result);
        ASSERT_TRUE(failure.has_value()) << text;
        EXPECT_NE(failure->find(complaint), std::string::npos) << *failure;
    }
}

// ---- Narration -------------------------------------------------------------------------------------

std::string expected_prompt(const std::string& figures, const std::string& total, const std::string& owners) {
    return "You are advising a Salesforce administrator. The records below are owned by DEACTIVATED (former) "
           "users, so that work is in limbo until it's reassigned.\n\nFigures:\n" +
           figures + "\nTotals: " + total + " records held by " + owners +
           " deactivated owners.\n\nGive a short, prioritised recommendation (2 to 4 sentences): whose "
           "records "
           "to reassign first and why, grounded ONLY in the figures above. Refer to owners by name. Never "
           "invent "
           "numbers or names. Be direct and practical - no preamble.\n\nRecommendation:";
}

TEST(InactiveOwnersNarrationTest, NoGroupsAnswerWithoutAModel) {
    InactiveOwnersResult result;
    result.inactive_user_count = 4;
    auto script = assistant_script();
    auto reply = run_narration(scripted_model_source(script), inactive_owners_narration(result));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "No records are owned by deactivated users - nothing to reassign.");
    EXPECT_EQ(script->engines_created, 0);
}

TEST(InactiveOwnersNarrationTest, ThePromptCarriesTwentyGroupsAndCountsEveryOwner) {
    InactiveOwnersResult result;
    result.total_records = 99;
    // clang-format off
    result.groups = {
        {"Opportunity", "005A", "Ann", 9, 98765.4},
        {"Account", "005A", "Ann", 8, std::nullopt},
        {"Opportunity", "005B", "Bo", 7, 0.0},
    };
    // clang-format on
    for (int i = 0; i < 22; ++i)
        result.groups.push_back(
            {"Contact", "005x" + std::to_string(i), "X" + std::to_string(i), 1, std::nullopt});
    auto script = assistant_script({std::string("Reassign Ann's deals first."), std::string("\t")});
    auto reply = run_narration(scripted_model_source(script), inactive_owners_narration(result));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Reassign Ann's deals first.");
    std::string figures =
        "- Ann owns 9 Opportunity records, worth about 98765 in value\n"
        "- Ann owns 8 Account records\n"
        "- Bo owns 7 Opportunity records\n";
    for (int i = 0; i < 17; ++i)
        figures += "- X" + std::to_string(i) + " owns 1 Contact records\n";
    EXPECT_EQ(script->calls.at(0).prompt, expected_prompt(figures, "99", "24"));
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);

    auto blank = run_narration(scripted_model_source(script), inactive_owners_narration(result));
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(*blank, "Reassign the deactivated owners with the most records first.");
}

}  // namespace
}  // namespace quorvel
