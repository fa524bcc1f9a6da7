// Duplicate detection and group inspection against a scripted org (their SOQL verbatim), the detail read
// back, and the merge advice's golden prompt, cut and short cut.
#include "admin/duplicates.h"
#include "support/fake_model_calls.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;
using testing::ScriptedOrg;

// An empty label falls back to the name, so tests that don't look at labels can leave it out. The
// other members, name_field among them, keep their defaults.
SObjectField labelled_field(const std::string& name, const std::string& type, const std::string& label = "") {
    SObjectField f;
    f.name = name;
    f.label = label.empty() ? name : label;
    f.field_type = type;
    return f;
}

TEST(DuplicatesTest, DetectionGroupsInTheOrgAndReadsEachGroupsValue) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {labelled_field("Name", "string", "Account Name"),
                       labelled_field("Phone", "phone", "Phone")};
    scripted.describe("Account", describe);
    // The caller's minimum count of 2 ends up in HAVING, so the grouping and the threshold are the
    // org's work and only the groups come back.
    const std::string soql =
        "SELECT Phone, COUNT(Id) cnt FROM Account WHERE Phone != NULL GROUP BY Phone HAVING COUNT(Id) >= 2 "
        "ORDER BY COUNT(Id) DESC LIMIT 200";
    // The rows after the first test how odd replies are read: the number 42 becomes the text "42",
    // a boolean value becomes an empty string, a count of -1 becomes 0, and an entry that is not
    // an object yields no group. That leaves three groups and 4 + 3 + 0 = 7 affected records.
    scripted.answer(soql, {{{"Phone", "555"}, {"cnt", 4}},
                           {{"Phone", 42}, {"cnt", 3}},
                           {{"Phone", true}, {"cnt", -1}},
                           "skipped"});
    auto result = detect_duplicates(scripted.org(), "Account", "Phone", 2);
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Exactly two requests in this order: the describe supplies the field label, then a single
    // query fetches the groups.
    EXPECT_EQ(scripted.asked(), (std::vector<std::string>{"describe Account", soql}));
    EXPECT_EQ(duplicate_scan_to_json(*result).dump(),
              R"({"object_name":"Account","field_name":"Phone","field_label":"Phone","total_duplicates":3,)"
              R"("total_affected_records":7,"groups":[{"value":"555","count":4},{"value":"42","count":3},)"
              R"({"value":"","count":0}]})");

    // Fax is not among the described fields, yet the query still runs. Its label then falls back
    // to the field name, and an empty reply is a success with no groups.
    scripted.answer(
        "SELECT Fax, COUNT(Id) cnt FROM Account WHERE Fax != NULL GROUP BY Fax HAVING COUNT(Id) >= 1 "
        "ORDER BY COUNT(Id) DESC LIMIT 200",
        {});
    auto unknown = detect_duplicates(scripted.org(), "Account", "Fax", 1);
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->field_label, "Fax");

    // Object and field names go into the SOQL unquoted, so escaping can't help them and a
    // malformed one has to be refused. One pair breaks the field name, the other the object name.
    ScriptedOrg untouched;
    for (auto [object, field_name] :
         {std::pair{"Account", "Name) FROM User --"}, std::pair{"Account x", "Name"}}) {
        auto refused = detect_duplicates(untouched.org(), object, field_name, 2);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    }
    // No describe was asked for either, which shows that the names are checked before the first
    // request.
    EXPECT_TRUE(untouched.asked().empty());
}

TEST(DuplicatesTest, InspectionEscapesTheValueAndDescribesEachRecord) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    // Seven fields are described but the compound BillingAddress is left out of the SELECT, so
    // field_count below is 6.
    describe.fields = {labelled_field("Id", "id"),
                       labelled_field("Name", "string"),
                       labelled_field("BillingAddress", "address"),
                       labelled_field("Active__c", "boolean"),
                       labelled_field("CreatedDate", "datetime"),
                       labelled_field("LastModifiedDate", "datetime"),
                       labelled_field("LastActivityDate", "date")};
    scripted.describe("Account", describe);
    const std::string soql =
        "SELECT Id, Name, Active__c, CreatedDate, LastModifiedDate, LastActivityDate FROM Account WHERE Name "
        "= "
        "'O\\'Brien \\\\ Co' ORDER BY LastModifiedDate DESC LIMIT 50";
    // The first record fills all 6 selected fields, since false counts as a value, and its
    // timestamp is cut to the date. In the second, null, an empty string and the absent fields
    // don't count, which leaves CreatedDate as the 1 populated field, though the number 5 is no
    // date and reads back as null. Its missing name is replaced by the group's value and its
    // missing Id by an empty string. The trailing 7 is not an object and is skipped.
    scripted.answer(soql, {{{"Id", "001A"},
                            {"Name", "O'Brien \\ Co"},
                            {"Active__c", false},
                            {"CreatedDate", "2024-01-02T10:00:00.000+0000"},
                            {"LastModifiedDate", "2025-03-04"},
                            {"LastActivityDate", "2025-03-01"}},
                           {{"Name", nullptr}, {"Active__c", ""}, {"CreatedDate", 5}},
                           7});
    auto detail = inspect_duplicate_group(scripted.org(), "Account", "Name", "O'Brien \\ Co");
    ASSERT_TRUE(detail.ok()) << detail.error().message;
    EXPECT_EQ(scripted.asked().back(), soql);
    EXPECT_EQ(
        duplicate_group_detail_to_json(*detail).dump(),
        R"({"value":"O'Brien \\ Co","field_count":6,"records":[)"
        R"({"id":"001A","name":"O'Brien \\ Co","created_date":"2024-01-02","last_modified":"2025-03-04",)"
        R"("last_activity":"2025-03-01","populated_count":6},)"
        R"({"id":"","name":"O'Brien \\ Co","created_date":null,"last_modified":null,"last_activity":null,)"
        R"("populated_count":1}]})");

    // Read back by name: unknown members ignored, a repeated one refused.
    DuplicateGroupDetail back;
    auto json = duplicate_group_detail_to_json(*detail);
    json["extra"] = 1;
    // read_record returns an empty optional on success and a problem otherwise, so nullopt is the
    // good outcome here and the bad one for the repeated member below.
    EXPECT_EQ(json_record::read_record(json, duplicate_group_detail_shape(), back), std::nullopt);
    EXPECT_EQ(back.records.size(), 2u);
    // Parsing succeeds despite the repeated "value", so the refusal comes from read_record and not
    // from the parser.
    auto twice = json_record::parse_json_text(R"({"value":"a","value":"b","field_count":1,"records":[]})");
    ASSERT_TRUE(twice.ok());
    EXPECT_NE(json_record::read_record(*twice, duplicate_group_detail_shape(), back), std::nullopt);
}

TEST(DuplicatesTest, ACaseIsNamedByTheFieldItsDescribeNamesRecordsBy) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    SObjectField number = labelled_field("CaseNumber", "string");
    // The describe has no field called Name, so this flag is what leads the inspection to
    // CaseNumber. Without it the record's name could not come out as 00001026; the fallback seen
    // in the previous test would give the searched value, "Login fails".
    number.name_field = true;
    describe.fields = {labelled_field("Id", "id"), number, labelled_field("Subject", "string")};
    scripted.describe("Case", describe);
    const std::string soql =
        "SELECT Id, CaseNumber, Subject FROM Case WHERE Subject = 'Login fails' ORDER BY LastModifiedDate "
        "DESC "
        "LIMIT 50";
    scripted.answer(soql, {{{"Id", "500A"}, {"CaseNumber", "00001026"}, {"Subject", "Login fails"}}});
    auto detail = inspect_duplicate_group(scripted.org(), "Case", "Subject", "Login fails");
    ASSERT_TRUE(detail.ok()) << detail.error().message;
    EXPECT_EQ(scripted.asked().back(), soql);
    ASSERT_EQ(detail->records.size(), 1u);
    EXPECT_EQ(detail->records[0].name, "00001026");
}

// The values are returned by position, so their order must follow the members of DupRecord. Every
// record gets the same id, which does no harm because the prompt refers to records by number.
DupRecord dup(const std::string& name, std::uint64_t filled,
              std::optional<std::string> created = "2024-01-01",
              std::optional<std::string> modified = "2025-01-01",
              std::optional<std::string> activity = std::nullopt) {
    return {"001", name, created, modified, activity, filled};
}

TEST(DuplicatesTest, MergeAdviceSendsTheFirstTenRecordsInTheGoldenPrompt) {
    DuplicateGroupDetail detail{"Acme",
                                12,
                                {dup("Acme Ltd", 9, "2024-01-01", "2025-02-03", "2025-02-01"),
                                 dup("Acme", 4, std::nullopt, std::nullopt)}};
    // With the two above this makes twelve records, two more than the prompt takes, so "More 8"
    // and "More 9" must not appear in it.
    for (int i = 0; i < 10; ++i)
        detail.records.push_back(dup("More " + std::to_string(i), 1));
    auto script = assistant_script();
    script->replies.push_back(std::string("Keep record 1."));
    auto reply = run_narration(scripted_model_source(script), duplicate_merge_narration(detail));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Keep record 1.");
    ASSERT_EQ(script->calls.size(), 1u);
    // Missing dates are worded differently: an unknown created or modified date prints as "?",
    // while a missing activity date prints as "none".
    std::string lines =
        "1. \"Acme Ltd\": 9/12 fields filled; created 2024-01-01, last modified 2025-02-03, last activity "
        "2025-02-01\n"
        "2. \"Acme\": 4/12 fields filled; created ?, last modified ?, last activity none\n";
    // "More 0" is the third record, hence i + 3. The eight passes end with "More 7" as number 10.
    for (int i = 0; i < 8; ++i)
        lines += std::to_string(i + 3) + ". \"More " + std::to_string(i) +
                 "\": 1/12 fields filled; created 2024-01-01, last modified 2025-01-01, last activity none\n";
    EXPECT_EQ(
        script->calls[0].prompt,
        "A Salesforce ADMINISTRATOR is reviewing likely-duplicate records that all share the value \"Acme\". "
        "For each, you're told how complete it is (fields filled) and how recent it is (created / last "
        "modified / last activity).\n\nRecords:\n" +
            lines +
            "\nIn 2 to 4 sentences: say which record to KEEP as the master and why (favour the most complete "
            "and most recently active), and note the others should be merged into it. Refer to records by "
            "their number. Ground your reasoning ONLY in the figures above; never invent values. Be direct, "
            "with no preamble.\n\nRecommendation:");
    EXPECT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);

    // A reply of nothing but whitespace counts as no reply: the narration still succeeds and gives
    // its fixed advice.
    script->replies.push_back(std::string(" \n "));
    auto blank = run_narration(scripted_model_source(script), duplicate_merge_narration(detail));
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(
        *blank,
        "Keep the most complete, most recently active record as the master and merge the rest into it.");
}

// A group can shrink between the scan and the inspection, so zero and one record are both ordinary
// input and get the same fixed sentence. No reply is scripted, and engines_created staying at 0
// shows that the answer comes before an engine is even created.
TEST(DuplicatesTest, FewerThanTwoRecordsAnswerWithoutAModel) {
    for (size_t count : {0u, 1u}) {
        DuplicateGroupDetail detail{"Acme", 3, {}};
        if (count) detail.records.push_back(dup("Acme", 1));
        auto script = assistant_script();
        auto reply = run_narration(scripted_model_source(script), duplicate_merge_narration(detail));
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(*reply, "Only one record shares this value now, so there's nothing to merge.");
        EXPECT_EQ(script->engines_created, 0);
    }
}

}  // namespace
}  // namespace quorvel
