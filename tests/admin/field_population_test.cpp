// The field-population audit against a scripted org: its one sample query, what counts as filled, the
// whole-number percentages and the order of the fields.
#include "admin/field_population.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace quorvel {
namespace {

using testing::ScriptedOrg;

// The label is made different from the name, so output that mixed up the two would fail the JSON
// comparison.
SObjectField described_field(const std::string& name, const std::string& type, bool updateable = true) {
    SObjectField f;
    f.name = name;
    f.label = name + " label";
    f.field_type = type;
    f.updateable = updateable;
    return f;
}

// Shares are percentages rounded to one decimal with halves going up: 1 of 400 is 0.25 and gives
// 0.3, 1 of 2000 is 0.05 and gives 0.1, while 1 of 2001 falls just short of 0.05 and gives 0. A
// whole of zero gives 0 instead of dividing by it.
TEST(FieldPopulationTest, SharesAreRoundedInWholeNumbers) {
    // clang-format off
    const std::tuple<std::uint64_t, std::uint64_t, double> cases[] = {
        {1, 3, 33.3}, {1, 8, 12.5}, {1, 400, 0.3}, {1, 2000, 0.1}, {2, 3, 66.7}, {0, 0, 0}, {5, 0, 0},
        {200000, 200000, 100}, {1, 2001, 0},
    };
    // clang-format on
    for (const auto& [part, whole, pct] : cases)
        EXPECT_EQ(share_in_tenths(part, whole), pct) << part << "/" << whole;
}

TEST(FieldPopulationTest, OneSampleQueryCountsValuesPerFieldLeastFilledFirst) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    // The base64, address and location fields are there to be left out: six of these nine reach
    // the SELECT and the result.
    describe.fields = {described_field("Id", "id", false),           described_field("Name", "string"),
                       described_field("Done__c", "boolean"),        described_field("Blob__c", "base64"),
                       described_field("MailingAddress", "address"), described_field("Note__c", "textarea"),
                       described_field("Score__c", "double"),        described_field("Where__c", "location"),
                       described_field("Spare__c", "string")};
    scripted.describe("Contact", describe);
    std::vector<RecordJson> records;
    // Done__c alternates, giving 200 of each value. Score__c is 5 in the first 50 records and null
    // in the rest, and Spare__c is an empty string throughout, which counts as unfilled.
    for (int i = 0; i < 400; ++i) {
        RecordJson r = {{"Id", "003" + std::to_string(i)},
                        {"Done__c", i % 2 == 0},
                        {"Name", "Same"},
                        {"Spare__c", ""},
                        {"Score__c", nullptr}};
        if (i == 7) r["Note__c"] = "  ";  // blanks count as filled
        if (i < 50) r["Score__c"] = 5;
        records.push_back(r);
    }
    // An entry that is not an object still adds to the sample size, making it 401, but fills no
    // field. Id therefore counts 400.
    records.push_back("not a record");
    scripted.answer("SELECT Id, Name, Done__c, Note__c, Score__c, Spare__c FROM Contact LIMIT 2000", records);

    auto result = analyse_field_population(scripted.org(), "Contact", 2000);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{
                  "describe Contact",
                  "SELECT Id, Name, Done__c, Note__c, Score__c, Spare__c FROM Contact LIMIT 2000"}));
    EXPECT_EQ(result->sample_size, 401u);
    EXPECT_EQ(result->total_records, 401u);
    std::vector<std::string> order;
    for (const FieldPopulation& f : result->fields)
        order.push_back(f.name);
    // Equal shares keep the describe's order.
    EXPECT_EQ(order, (std::vector<std::string>{"Spare__c", "Note__c", "Score__c", "Id", "Name", "Done__c"}));
    const FieldPopulation& note = result->fields[1];
    EXPECT_EQ(note.populated_count, 1u);
    EXPECT_EQ(note.population_pct, 0.2);  // 1 of 401
    const FieldPopulation& score = result->fields[2];
    EXPECT_EQ(score.distinct_count, 1u);
    // The dominant share is taken of the filled values, not of the sample: all 50 scores are 5, so
    // it is 100 although most records have none.
    EXPECT_EQ(score.dominant_pct, 100);
    const FieldPopulation& done = result->fields[5];
    EXPECT_EQ(done.populated_count, 400u);  // false is a value
    EXPECT_EQ(done.distinct_count, 2u);
    EXPECT_EQ(done.dominant_pct, 50);
    EXPECT_EQ(result->fields[0].population_pct, 0);
    // With no filled value there is nothing to divide by, and the share is 0.
    EXPECT_EQ(result->fields[0].dominant_pct, 0);

    const std::string json = field_population_to_json(*result).dump();
    EXPECT_NE(
        json.find(R"({"name":"Spare__c","label":"Spare__c label","field_type":"string","updateable":true,)"
                  R"("populated_count":0,"sample_size":401,"population_pct":0.0,"distinct_count":0,)"
                  R"("dominant_pct":0.0})"),
        std::string::npos)
        << json;
}

TEST(FieldPopulationTest, PagesHandedOverOneByOneCountAsTheWholeRecordsDo) {
    // Members in another order from one record to the next, a name outside the sample's fields, numbers
    // whose texts differ (5 and 5.0), and a text value repeated across the two pages.
    const std::string pages[] = {
        R"([{"attributes":{"type":"Lead"},"Id":"a","Score__c":5,"Name":"Ann"},)"
        R"({"Name":"Bo","Id":"b","Score__c":5.0,"Extra":1},{"Id":"c","Name":"Ann","Score__c":null}])",
        R"([{"Score__c":-2,"Id":"d","Name":"Ann"},{"Id":"e"},"not a record"])",
    };
    DescribeResponse describe;
    describe.fields = {described_field("Id", "id", false), described_field("Name", "string"),
                       described_field("Score__c", "double")};
    // Runs the same audit on the same data, either from whole records or page by page, and returns
    // the result as text so that the two can be compared in full. It uses EXPECT and returns an
    // empty string on failure because gtest's ASSERT macros need a function returning void.
    auto counted = [&](bool by_page) {
        ScriptedOrg scripted;
        scripted.describe("Lead", describe);
        std::vector<RecordJson> records;
        for (const std::string& page : pages)
            for (RecordJson& record : nlohmann::json::parse(page))
                records.push_back(std::move(record));
        scripted.answer("SELECT Id, Name, Score__c FROM Lead LIMIT 10", records);
        AdminOrg org = scripted.org();
        if (by_page) {
            org.run_soql_pages = [&](const std::string&, const SoqlPageSink& sink) -> Status {
                for (const std::string& page : pages) {
                    // The parsed array lives in the parser's memory, which is gone when this pass
                    // ends. The audit must therefore copy whatever it keeps, such as the text
                    // values it compares across pages, before the sink returns.
                    simdjson::dom::parser parser;
                    // Both pages together hold 6 entries, the non-record included, and that number
                    // is passed with each page.
                    QV_TRY_STATUS(sink(parser.parse(page).get_array().value(), 6));
                }
                return ok_status();
            };
        }
        auto result = analyse_field_population(org, "Lead", 10);
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? field_population_to_json(*result).dump() : std::string();
    };
    const std::string paged = counted(true);
    // Equality alone would also hold if both runs failed and returned empty strings, so the
    // figures are checked separately below.
    EXPECT_EQ(paged, counted(false));
    auto result = nlohmann::json::parse(paged);
    EXPECT_EQ(result["sample_size"], 6);
    for (const auto& f : result["fields"]) {
        // Name holds Ann, Bo, Ann, Ann: 4 filled, 2 distinct, and 3 of 4 make 75.
        if (f["name"] == "Name") {
            EXPECT_EQ(f["populated_count"], 4);
            EXPECT_EQ(f["distinct_count"], 2);
            EXPECT_EQ(f["dominant_pct"], 75);
        } else if (f["name"] == "Score__c") {
            // The null is not counted, and 5 and 5.0 are two distinct values because their texts
            // differ, so with -2 there are three.
            EXPECT_EQ(f["populated_count"], 3);
            EXPECT_EQ(f["distinct_count"], 3);
        } else {
            EXPECT_EQ(f["populated_count"], 5);
        }
    }
}

TEST(FieldPopulationTest, AnEmptyObjectGivesZerosAndBadNamesAskNothing) {
    ScriptedOrg scripted;
    DescribeResponse describe;
    describe.fields = {described_field("Name", "string")};
    scripted.describe("Lead", describe);
    scripted.answer("SELECT Name FROM Lead LIMIT 7", {});
    auto empty = analyse_field_population(scripted.org(), "Lead", 7);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->sample_size, 0u);
    // The described field is still listed when no record came back, with a share of 0 of 0 given
    // as 0.
    EXPECT_EQ(empty->fields.at(0).population_pct, 0);

    ScriptedOrg untouched;
    auto refused = analyse_field_population(untouched.org(), "Lead LIMIT 1) --", 7);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_TRUE(untouched.asked().empty());

    // The describe's error has to reach the caller with its message unchanged.
    scripted.fail_describe("Case", make_app_error("API_ERROR", "no such object"));
    auto failed = analyse_field_population(scripted.org(), "Case", 7);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no such object");
}

}  // namespace
}  // namespace quorvel
