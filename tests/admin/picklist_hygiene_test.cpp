// The picklist-hygiene audit against a scripted org, its result read back, and its narration.
#include "admin/picklist_hygiene.h"
#include "support/fake_model_calls.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;
using testing::ScriptedOrg;

SObjectField picklist_described(const std::string& name, const std::string& type,
                                std::vector<std::pair<std::string, bool>> options = {},
                                bool restricted = false) {
    SObjectField f;
    f.name = name;
    f.label = name + " label";
    f.field_type = type;
    f.restricted_picklist = restricted;
    for (auto& [value, active] : options)
        f.picklist_values.push_back({value, "label of " + value, active});
    return f;
}

std::string grouped(const std::string& field, const std::string& object = "Account") {
    return "SELECT " + field + ", COUNT(Id) cnt FROM " + object + " WHERE " + field + " != null GROUP BY " +
           field;
}

RecordJson row(const std::string& field, RecordJson value, RecordJson cnt) {
    RecordJson r{{field, std::move(value)}};
    if (!cnt.is_null()) r["cnt"] = std::move(cnt);
    return r;
}

std::string compact(const PicklistHygieneResult& result) {
    return json_record::to_compact_text(picklist_hygiene_to_json(result));
}

TEST(PicklistHygieneTest, ObjectNamesThatAreNotApiNamesAreRefusedBeforeTheOrgIsAsked) {
    for (const std::string name : {"Account WHERE Id != null", "Account GROUP BY Name", "Acc'ount", ""}) {
        ScriptedOrg scripted;
        auto result = analyse_picklist_hygiene(scripted.org(), name);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
        EXPECT_TRUE(scripted.asked().empty());
    }
}

TEST(PicklistHygieneTest, ADescribeFailureIsTheAnswer) {
    ScriptedOrg scripted;
    const AppError error = make_app_error("API_ERROR", "Describe failed: NOT_FOUND");
    scripted.fail_describe("Account", error);
    auto result = analyse_picklist_hygiene(scripted.org(), "Account");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error);
}

TEST(PicklistHygieneTest, ValuesAreComparedExactlyWithTheActiveOptions) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {
        picklist_described("Name", "string"),
        picklist_described(
            "Industry", "picklist",
            {{"Tech", true}, {"Retail", true}, {"Energy", true}, {"Energy", true}, {"Old", false}}),
        picklist_described("Tags__c", "multipicklist", {{"A", true}}),
        picklist_described("Rating", "picklist", {{"Hot", true}, {"Cold", true}}),
        picklist_described("Region__c", "picklist", {{"EU", true}}),
        picklist_described("Type WHERE Id != null", "picklist", {{"X", true}}),
        picklist_described("Tier GROUP BY Name", "picklist", {{"X", true}}),
        picklist_described("Source__c", "picklist", {{"Web", true}}, true),
    };
    scripted.describe("Account", describe);
    scripted.answer(grouped("Industry"),
                    {
                        row("Industry", "Tech", 5),
                        row("Industry", "Old", 3),
                        row("Industry", "tech", 2),
                        row("Industry", "Misc", 9),
                        row("Industry", "Misc", 1),  // the later row replaces the earlier
                        row("Industry", 42, 8),
                        row("Industry", "", 8),
                        row("Industry", "NoCount", nullptr),
                        row("Industry", "Negative", -4),
                        RecordJson("not a row"),
                    });
    scripted.answer(grouped("Rating"), {row("Rating", "Hot", 1), row("Rating", "Cold", 2)});
    scripted.fail(grouped("Region__c"), make_app_error("API_ERROR", "SOQL failed (400): INVALID_FIELD"));
    scripted.answer(grouped("Source__c"),
                    {row("Source__c", "Web", 4), row("Source__c", "Phone", 1), row("Source__c", "Fax", 1)});
    auto result = analyse_picklist_hygiene(scripted.org(), "Account");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{"describe Account", grouped("Industry"), grouped("Rating"),
                                        grouped("Region__c"), grouped("Source__c")}));
    // Invalid values by count, ties in byte order; the names holding WHERE or GROUP BY, the failed field
    // and the fully used one count as checked but report nothing.
    EXPECT_EQ(
        compact(*result),
        R"({"object_name":"Account","fields_checked":6,"fields":[)"
        R"({"field_name":"Industry","field_label":"Industry label","restricted":false,)"
        R"("invalid_values":[{"value":"Old","count":3},{"value":"tech","count":2},{"value":"Misc","count":1},)"
        R"({"value":"Negative","count":0},{"value":"NoCount","count":0}],"unused_values":["Energy","Retail"]},)"
        R"({"field_name":"Source__c","field_label":"Source__c label","restricted":true,)"
        R"("invalid_values":[{"value":"Fax","count":1},{"value":"Phone","count":1}],"unused_values":[]}]})");
}

TEST(PicklistHygieneTest, FieldsSortByHowManyInvalidValuesTheyHoldThenDescribeOrder) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {picklist_described("A__c", "picklist", {{"x", true}}),
                       picklist_described("B__c", "picklist", {{"x", true}}),
                       picklist_described("C__c", "picklist", {{"x", true}}),
                       picklist_described("D__c", "picklist", {{"x", true}})};
    scripted.describe("Lead", describe);
    scripted.answer(grouped("A__c", "Lead"), {});  // only an unused option
    scripted.answer(grouped("B__c", "Lead"), {row("B__c", "p", 900)});
    scripted.answer(grouped("C__c", "Lead"), {row("C__c", "q", 1), row("C__c", "r", 1)});
    scripted.answer(grouped("D__c", "Lead"), {row("D__c", "s", 5), row("D__c", "x", 1)});
    auto result = analyse_picklist_hygiene(scripted.org(), "Lead");
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<std::string> order;
    for (const auto& f : result->fields)
        order.push_back(f.field_name);
    EXPECT_EQ(order, (std::vector<std::string>{"C__c", "B__c", "D__c", "A__c"}));
}

TEST(PicklistHygieneTest, AnObjectWithoutPicklistsIsCleanAfterTheDescribe) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {picklist_described("Name", "string"),
                       picklist_described("Tags__c", "multipicklist", {{"A", true}}),
                       picklist_described("Kind", "Picklist", {{"A", true}})};
    scripted.describe("Case", describe);
    auto result = analyse_picklist_hygiene(scripted.org(), "Case");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(scripted.asked(), std::vector<std::string>{"describe Case"});
    EXPECT_EQ(compact(*result), R"({"object_name":"Case","fields_checked":0,"fields":[]})");
}

TEST(PicklistHygieneTest, ALapsedSessionEndsTheAudit) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {picklist_described("A__c", "picklist", {{"x", true}}),
                       picklist_described("B__c", "picklist", {{"x", true}})};
    scripted.describe("Lead", describe);
    const AppError lapsed = make_app_error("SESSION_EXPIRED", "Salesforce has signed out this org.");
    scripted.fail(grouped("A__c", "Lead"), lapsed);
    auto result = analyse_picklist_hygiene(scripted.org(), "Lead");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), lapsed);
    EXPECT_EQ(scripted.asked().size(), 2u);
}

TEST(PicklistHygieneTest, AResultReadsBackAsAnObject) {
    const std::string text =
        R"({"object_name":"Account","fields_checked":2,"note":1,"fields":[{"field_name":"Industry","field_label":"Industry",)"
        R"("restricted":false,"invalid_values":[{"value":"Old","count":3}],"unused_values":["Energy"]}]})";
    PicklistHygieneResult result;
    auto parsed = json_record::parse_json_text(text);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(json_record::read_record(*parsed, picklist_hygiene_shape(), result), std::nullopt);
    EXPECT_EQ(
        compact(result),
        R"({"object_name":"Account","fields_checked":2,"fields":[{"field_name":"Industry","field_label":"Industry",)"
        R"("restricted":false,"invalid_values":[{"value":"Old","count":3}],"unused_values":["Energy"]}]})");
    // clang-format off
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"object_name":"A","object_name":"B","fields_checked":0,"fields":[]})", "duplicate field `object_name`"},
        {R"({"object_name":"A","fields_checked":0})", "missing field `fields`"},
        {R"({"object_name":"A","fields_checked":0,"fields":[{"field_name":"F","field_label":"F","invalid_values":[],"unused_values":[]}]})", "missing field `restricted`"},
        {R"({"object_name":"A","fields_checked":1,"fields":[{"field_name":"F","field_label":"F","restricted":true,"invalid_values":[{"value":"v"}],"unused_values":[]}]})", "missing field `count`"},
    };
    // clang-format on
    for (const auto& [bad, complaint] : refusals) {
        auto value = json_record::parse_json_text(bad);
        ASSERT_TRUE(value.ok());
        PicklistHygieneResult out;
        auto failure = json_record::read_record(*value, picklist_hygiene_shape(), out);
        ASSERT_TRUE(failure.has_value()) << bad;
        EXPECT_NE(failure->find(complaint), std::string::npos) << *failure;
    }
}

// ---- Narration -------------------------------------------------------------------------------------

std::string expected_prompt(const std::string& object, const std::string& findings) {
    return "You are advising a Salesforce ADMINISTRATOR on PICKLIST HYGIENE for the " + object +
           " object. \"Invalid\" values are in the data but are not active picklist options (bad data); "
           "\"unused\" options are active but nobody picks them (clutter).\n\nFindings:\n" +
           findings +
           "\nGive a short, prioritised recommendation (2 to 4 sentences): what to fix first and why, "
           "grounded "
           "ONLY in the findings above. Lead with the invalid values (they're the data-integrity problem). "
           "Be "
           "direct and practical, with no preamble.\n\nRecommendation:";
}

TEST(PicklistHygieneNarrationTest, ACleanObjectAnswersWithoutAModel) {
    PicklistHygieneResult result{"Lead", 3, {}};
    auto script = assistant_script();
    auto reply = run_narration(scripted_model_source(script), picklist_hygiene_narration(result));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply,
              "The 3 picklist fields on Lead look clean: no invalid values in the data and no dead options.");
    EXPECT_EQ(script->engines_created, 0);
}

TEST(PicklistHygieneNarrationTest, ThePromptCountsInvalidValuesAndShowsFourExamplesOfTenFields) {
    PicklistHygieneResult result{"Account", 12, {}};
    PicklistFieldHygiene industry{"Industry", "Industry", false, {}, {"Energy", "Retail"}};
    for (int i = 0; i < 7; ++i)
        industry.invalid_values.push_back({"v" + std::to_string(i), static_cast<std::uint64_t>(100 - i)});
    result.fields.push_back(industry);
    result.fields.push_back({"Rating", "Account \"Rating\"", true, {{"warm", 1234}}, {}});
    result.fields.push_back({"Stage__c", "Stage", false, {}, {"Dead"}});
    for (int i = 0; i < 8; ++i)
        result.fields.push_back({"F" + std::to_string(i), "Field " + std::to_string(i), false, {}, {"z"}});
    auto script = assistant_script({std::string("Fix Industry first."), std::string("")});
    auto reply = run_narration(scripted_model_source(script), picklist_hygiene_narration(result));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Fix Industry first.");
    std::string findings =
        "- Industry: 7 invalid value(s) in the data, e.g. \"v0\" (100), \"v1\" (99), \"v2\" (98), \"v3\" "
        "(97)\n"
        "- Industry: 2 active option(s) nobody uses\n"
        "- Account \"Rating\": 1 invalid value(s) in the data, e.g. \"warm\" (1234)\n"
        "- Stage: 1 active option(s) nobody uses\n";
    for (int i = 0; i < 7; ++i)
        findings += "- Field " + std::to_string(i) + ": 1 active option(s) nobody uses\n";
    EXPECT_EQ(script->calls.at(0).prompt, expected_prompt("Account", findings));
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);

    auto blank = run_narration(scripted_model_source(script), picklist_hygiene_narration(result));
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(*blank,
              "Start by cleaning up the invalid values, then retire the picklist options nobody uses.");
}

}  // namespace
}  // namespace quorvel
