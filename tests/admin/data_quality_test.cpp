// The data-quality audit against a scripted org: the SOQL it sends and in which order, the e-mail rule,
// refusals against lapsed sessions, the 5,000-record scan cap, the result read back, and its prompt.
#include "admin/data_quality.h"
#include "admin/audit_queries.h"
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

const std::string kContactMissing = "SELECT COUNT(Id) cnt FROM Contact WHERE Email = null";
const std::string kContactMissingNames = "SELECT Name FROM Contact WHERE Email = null ORDER BY Name LIMIT 5";
const std::string kContactScan = "SELECT Name, Email FROM Contact WHERE Email != null LIMIT 5000";
const std::string kLeadMissing = "SELECT COUNT(Id) cnt FROM Lead WHERE Email = null";
const std::string kLeadMissingNames = "SELECT Name FROM Lead WHERE Email = null ORDER BY Name LIMIT 5";
const std::string kLeadScan = "SELECT Name, Email FROM Lead WHERE Email != null LIMIT 5000";
const std::string kUnreachable =
    "SELECT COUNT(Id) cnt FROM Contact WHERE Email = null AND Phone = null AND MobilePhone = null";
const std::string kUnreachableNames =
    "SELECT Name FROM Contact WHERE Email = null AND Phone = null AND MobilePhone = null ORDER BY Name LIMIT "
    "5";

std::vector<RecordJson> names(std::initializer_list<const char*> list) {
    std::vector<RecordJson> out;
    for (const char* name : list)
        out.push_back(RecordJson{{"Name", name}});
    return out;
}

std::vector<RecordJson> emails(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<RecordJson> out;
    for (const auto& [name, email] : list)
        out.push_back(RecordJson{{"Name", name}, {"Email", email}});
    return out;
}

// Every query of the audit answered: nothing to find.
ScriptedOrg clean_org() {
    ScriptedOrg org;
    for (const std::string& count : {kContactMissing, kLeadMissing, kUnreachable})
        org.answer(count, count_of(0));
    org.answer(kContactScan, emails({{"Ann", "ann@example.com"}}));
    org.answer(kLeadScan, {});
    return org;
}

TEST(WellFormedEmailTest, TrimsBlanksAndChecksOneAtSignAndTheDomain) {
    // clang-format off
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ann@example.com", true},
        {"  ann@example.com\t", true},
        {"\xC2\xA0" "ann@example.com" "\xE3\x80\x80", true},   // no-break and ideographic spaces trim
        {"a@b.c", true},                                       // a three-byte domain with a dot inside
        {"a..b@ex..com", true},                                // consecutive dots are not tested
        {"zo\xC3\xAB@exampl\xC3\xA9.fr", true},
        {"", false},
        {" \n ", false},
        {"ann smith@example.com", false},
        {"ann@exam\xE2\x80\x83ple.com", false},                 // an em space inside
        {"ann@@example.com", false},
        {"ann@x@example.com", false},
        {"@example.com", false},
        {"ann@examplecom", false},
        {"ann@.example.com", false},
        {"ann@example.com.", false},
        {"ann@b.", false},
        {"ann@.c", false},
        {"ann@bc", false},
        {"annexample.com", false},
    };
    // clang-format on
    for (const auto& [email, good] : cases)
        EXPECT_EQ(is_well_formed_email(email), good) << "'" << email << "'";
}

TEST(DataQualityTest, ACleanOrgSendsTheFiveQueriesInOrderAndFindsNothing) {
    ScriptedOrg org = clean_org();
    auto result = analyse_data_quality(org.org());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    EXPECT_EQ(org.asked(), (Texts{kContactMissing, kContactScan, kLeadMissing, kLeadScan, kUnreachable}));
    EXPECT_EQ(result->total_issues, 0u);
    EXPECT_TRUE(result->issues.empty());
    EXPECT_TRUE(result->skipped_objects.empty());
    EXPECT_EQ(data_quality_result_to_json(*result).dump(),
              R"({"total_issues":0,"issues":[],"skipped_objects":[]})");
}

TEST(DataQualityTest, FindingsAreCountedSampledAndSortedLargestFirstWithTiesInDiscoveryOrder) {
    ScriptedOrg org;
    org.answer(kContactMissing, count_of(2));
    org.answer(kContactMissingNames,
               {RecordJson{{"Name", "Bo"}}, RecordJson{{"Name", nullptr}}, RecordJson{{"Name", "Cy"}}});
    org.answer(kContactScan, emails({{"Ann", " ann@example.com "},
                                     {"Al", "al@@example.com"},
                                     {"Bea", "bea@example"},
                                     {"Cal", " cal smith@x.io "},
                                     {"Dee", "@x.io"},
                                     {"Eve", "eve@.x.io"},
                                     {"Fay", "fay@x.io."}}));
    org.answer(kLeadMissing, count_of(6));
    org.answer(kLeadMissingNames, names({"L1", "L2"}));
    org.answer(kLeadScan, {RecordJson{{"Name", 7}, {"Email", "x"}}, RecordJson{{"Email", "ok@lead.io"}}});
    org.answer(kUnreachable, count_of(2));
    org.answer(kUnreachableNames, names({"Bo"}));

    auto result = analyse_data_quality(org.org());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    EXPECT_EQ(org.asked(), (Texts{kContactMissing, kContactMissingNames, kContactScan, kLeadMissing,
                                  kLeadMissingNames, kLeadScan, kUnreachable, kUnreachableNames}));
    // A Contact without any way to reach it counts in both "missing_email" and "no_contact_method".
    EXPECT_EQ(
        data_quality_result_to_json(*result).dump(),
        R"({"total_issues":17,"issues":[)"
        R"({"object_name":"Contact","kind":"malformed_email","label":"Contacts with a malformed email","record_count":6,)"
        R"("samples":["Al <al@@example.com>","Bea <bea@example>","Cal < cal smith@x.io >","Dee <@x.io>","Eve <eve@.x.io>"]},)"
        R"({"object_name":"Lead","kind":"missing_email","label":"Leads with no email","record_count":6,"samples":["L1","L2"]},)"
        R"({"object_name":"Contact","kind":"missing_email","label":"Contacts with no email","record_count":2,"samples":["Bo","Cy"]},)"
        R"({"object_name":"Contact","kind":"no_contact_method","label":"Contacts with no email or phone","record_count":2,"samples":["Bo"]},)"
        R"({"object_name":"Lead","kind":"malformed_email","label":"Leads with a malformed email","record_count":1,"samples":["(unnamed) <x>"]}],)"
        R"("skipped_objects":[]})");
}

TEST(DataQualityTest, AScanOfFiveThousandSaysSoInItsLabelAndOneFewerDoesNot) {
    // clang-format off
    const std::vector<std::pair<size_t, std::string>> cases = {
        {5000, "Leads with a malformed email (in the first 5000 scanned)"},
        {4999, "Leads with a malformed email"},
    };
    // clang-format on
    for (const auto& [size, label] : cases) {
        ScriptedOrg org = clean_org();
        std::vector<RecordJson> scan(size, RecordJson{{"Name", "Lee"}, {"Email", "lee@lead.io"}});
        scan[10]["Email"] = "no-at-sign";
        org.answer(kLeadScan, std::move(scan));
        auto result = analyse_data_quality(org.org());
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(result->issues.size(), 1u);
        EXPECT_EQ(result->issues[0].label, label);
        EXPECT_EQ(result->issues[0].record_count, 1u);
        EXPECT_EQ(result->issues[0].samples, (Texts{"Lee <no-at-sign>"}));
    }
}

TEST(DataQualityTest, ARefusedFirstCountSkipsTheObjectAndOtherRefusalsOnlyDropTheirCheck) {
    {  // Lead not accessible: only Lead is skipped, every Contact check runs.
        ScriptedOrg org = clean_org();
        org.fail(kLeadMissing, refused());
        auto result = analyse_data_quality(org.org());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->skipped_objects, (Texts{"Lead"}));
        EXPECT_EQ(org.asked(), (Texts{kContactMissing, kContactScan, kLeadMissing, kUnreachable}));
    }
    {  // The Contact count refused: neither its scan nor the no-contact-method check runs.
        ScriptedOrg org = clean_org();
        org.fail(kContactMissing, refused());
        auto result = analyse_data_quality(org.org());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->skipped_objects, (Texts{"Contact"}));
        EXPECT_EQ(org.asked(), (Texts{kContactMissing, kLeadMissing, kLeadScan}));
    }
    {  // A count answered without a whole-number "cnt" counts as refused.
        for (RecordJson odd : {RecordJson{{"cnt", -1}}, RecordJson{{"cnt", "3"}}, RecordJson{{"cnt", 2.5}},
                               RecordJson{{"expr0", 3}}, RecordJson::array()}) {
            ScriptedOrg org = clean_org();
            org.answer(kContactMissing, {odd});
            auto result = analyse_data_quality(org.org());
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result->skipped_objects, (Texts{"Contact"})) << odd.dump();
        }
    }
    {  // Refused samples, scan and no-contact count: the counts stay, nothing is skipped.
        ScriptedOrg org = clean_org();
        org.answer(kContactMissing, count_of(4));
        org.fail(kContactMissingNames, refused());
        org.fail(kContactScan, refused());
        org.fail(kUnreachable, refused());
        auto result = analyse_data_quality(org.org());
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->skipped_objects.empty());
        ASSERT_EQ(result->issues.size(), 1u);
        EXPECT_EQ(result->issues[0].kind, "missing_email");
        EXPECT_TRUE(result->issues[0].samples.empty());
        EXPECT_EQ(result->total_issues, 4u);
    }
}

TEST(DataQualityTest, ALapsedSessionOrARequestWithoutReplyEndsTheAuditWithThatError) {
    const AppError expired = make_app_error(codes::kSessionExpired, "Salesforce has signed out this org.");
    const AppError no_reply = make_app_error(codes::kApi, "SOQL request failed: Connection refused");
    const AppError garbled = make_app_error(codes::kApi, "SOQL response parse failed: bad JSON");
    const AppError no_token = make_app_error(codes::kAuth, "Refresh request failed: timeout");
    // clang-format off
    const std::vector<std::pair<std::string, size_t>> points = {  // the query that fails, how many were asked
        {kContactMissing, 1}, {kContactMissingNames, 2}, {kContactScan, 3}, {kLeadMissing, 4},
        {kLeadMissingNames, 5}, {kLeadScan, 6}, {kUnreachable, 7}, {kUnreachableNames, 8},
    };
    // clang-format on
    for (const AppError& error : {expired, no_reply, garbled, no_token})
        for (const auto& [soql, asked] : points) {
            ScriptedOrg org;
            org.answer(kContactMissing, count_of(1));
            org.answer(kContactMissingNames, names({"A"}));
            org.answer(kContactScan, {});
            org.answer(kLeadMissing, count_of(1));
            org.answer(kLeadMissingNames, names({"B"}));
            org.answer(kLeadScan, {});
            org.answer(kUnreachable, count_of(1));
            org.answer(kUnreachableNames, names({"A"}));
            org.fail(soql, error);
            auto result = analyse_data_quality(org.org());
            ASSERT_FALSE(result.ok()) << soql;
            EXPECT_EQ(result.error(), error);
            EXPECT_EQ(org.asked().size(), asked) << soql;
        }
}

TEST(AuditQueriesTest, OnlyApiNamesReachTheQueries) {
    ScriptedOrg org;
    auto count = count_matching_records(org.org(), "Contact WHERE Id != null GROUP BY Name", "Email = null");
    ASSERT_TRUE(count.ok());
    EXPECT_FALSE(count->has_value());
    auto samples = sample_record_names(org.org(), "Lead'", "Email = null");
    ASSERT_TRUE(samples.ok());
    EXPECT_TRUE(samples->empty());
    EXPECT_TRUE(org.asked().empty());
}

TEST(DataQualityTest, TheResultReadsBackInObjectAndArrayFormAndRefusesWhatDoesNotFit) {
    const DataQualityResult expected{
        3, {{"Lead", "missing_email", "Leads with no email", 3, {"L1"}}}, {"Contact"}};
    const std::string object_form =
        R"({"total_issues":3,"extra":1,"issues":[{"object_name":"Lead","kind":"missing_email",)"
        R"("label":"Leads with no email","record_count":3,"samples":["L1"],"new":true}],"skipped_objects":["Contact"]})";
    const std::string array_form =
        R"([3,[["Lead","missing_email","Leads with no email",3,["L1"]]],["Contact"]])";
    for (const std::string& text : {object_form, array_form}) {
        DataQualityResult read;
        auto failure = read_data_quality_result(json_record::Json::parse(text), read);
        ASSERT_FALSE(failure) << *failure;
        EXPECT_EQ(data_quality_result_to_json(read), data_quality_result_to_json(expected)) << text;
    }
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> refused_cases = {
        {R"({"issues":[],"skipped_objects":[]})", "missing field `total_issues`"},
        {R"({"total_issues":0,"issues":[{"object_name":"Lead"}],"skipped_objects":[]})", "missing field `kind`"},
        {R"([0,[]])", "invalid length 2, expected struct DataQualityResult with 3 elements"},
        {R"([0,[["Lead","k","l",1]],[]])", "invalid length 4, expected struct DataQualityIssue with 5 elements"},
    };
    // clang-format on
    for (const auto& [text, message] : refused_cases) {
        DataQualityResult read;
        auto failure = read_data_quality_result(json_record::Json::parse(text), read);
        ASSERT_TRUE(failure) << text;
        EXPECT_NE(failure->find(message), std::string::npos) << *failure;
    }
    auto repeated = json_record::parse_json_text(
        R"({"total_issues":0,"total_issues":1,"issues":[],"skipped_objects":[]})");
    DataQualityResult read;
    auto failure = read_data_quality_result(*repeated, read);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("duplicate field `total_issues`"), std::string::npos) << *failure;
}

TEST(DataQualityNarrationTest, NoIssuesAnswersTheFixedSentenceWithoutAModel) {
    auto script = testing::assistant_script({make_app_error(codes::kInference, "no model loaded")});
    auto reply = run_narration(testing::scripted_model_source(script),
                               data_quality_narration(DataQualityResult{0, {}, {"Lead"}}));
    ASSERT_TRUE(reply.ok()) << reply.error().to_text();
    EXPECT_EQ(*reply,
              "No data-quality issues found in the objects checked: emails and contact details look clean.");
    EXPECT_EQ(script->engines_created, 0);
}

TEST(DataQualityNarrationTest, TheGoldenPromptGoesOutOnceAndABlankReplyGivesTheFixedRecommendation) {
    const DataQualityResult result{
        10,
        {{"Contact", "missing_email", "Contacts with no email", 7, {"A"}},
         {"Lead", "malformed_email", "Leads with a malformed email (in the first 5000 scanned)", 3, {}}},
        {"Account"}};
    auto script =
        testing::assistant_script({std::string(" \n\t"), std::string("Fix the **contacts** first.")});
    auto source = testing::scripted_model_source(script);
    EXPECT_EQ(
        *run_narration(source, data_quality_narration(result)),
        "Start with the records that have no way to be contacted at all, then fix the malformed emails.");
    EXPECT_EQ(*run_narration(source, data_quality_narration(result)), "Fix the **contacts** first.");
    ASSERT_EQ(script->calls.size(), 2u);
    EXPECT_EQ(script->calls[0].prompt,
              testing::read_file(testing::test_data_dir() / "admin_prompts" / "data_quality_two_issues.txt"));
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);

    auto failing = testing::assistant_script({make_app_error(codes::kInference, "no model loaded")});
    auto failed = run_narration(testing::scripted_model_source(failing), data_quality_narration(result));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no model loaded");
}

TEST(DataQualityNarrationTest, OnlyTheFirstTwelveIssuesReachThePromptAndBracesInALabelStayAsTheyAre) {
    DataQualityResult result{20, {}, {}};
    for (int i = 0; i < 14; ++i)
        result.issues.push_back({"Lead", "missing_email", "Issue {} " + std::to_string(i), 1, {}});
    const std::string prompt = data_quality_prompt(result);
    EXPECT_NE(prompt.find("- Issue {} 0 (1 records)\n"), std::string::npos);
    EXPECT_NE(prompt.find("- Issue {} 11 (1 records)\n\nTotal records affected: 20.\n"), std::string::npos);
    EXPECT_EQ(prompt.find("Issue {} 12"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
