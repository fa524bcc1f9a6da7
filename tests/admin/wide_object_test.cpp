// Audits over an object with 600 fields, where every field in one query would pass the REST address
// limit: an org that refuses SOQL texts past that limit, as Salesforce does, still answers the field
// population and the duplicate inspection in full, across several queries.
#include "admin/admin_fields.h"
#include "admin/duplicates.h"
#include "admin/field_population.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace quorvel {
namespace {

// Each generated name is 33 characters long, so with separators the 600 names alone take 20,998
// characters in a single SELECT.
constexpr int kFields = 600;
// Stays below the LIMIT 50 of the duplicate inspection and the 2000 of the population sample, so
// both audits should see every record.
constexpr int kRecords = 30;

// Adding 1000 keeps the number at four digits, which lets the code below recover i from the fixed
// position 26, right after the prefix.
std::string field_name(int i) {
    return "Quarterly_Pipeline_Metric_" + std::to_string(1000 + i) + "__c";
}

// Field i holds a value in record r when r is a multiple of (i % 7 + 1); all records share one Name.
bool filled(int field, int record) {
    // Field 8 has the divisor 2 and is filled in the 15 even records; field 0 has the divisor 1
    // and is filled in all 30. Record 0 fills every field.
    return record % (field % 7 + 1) == 0;
}

std::string record_id(int r) {
    return "a0X" + std::to_string(100000 + r);
}

// Stands in for a Salesforce org. The run_soql callback handed out by org() captures `this`, so
// the WideOrg must outlive the AdminOrg, and every query lands in `asked` for the tests to
// examine.
struct WideOrg {
    std::vector<std::string> asked;

    AdminOrg org() {
        AdminOrg org;
        org.describe_sobject = [](const std::string& object) -> Result<DescribeResponse> {
            DescribeResponse describe;
            describe.name = object;
            for (const char* name : {"Id", "Name", "LastModifiedDate"}) {
                SObjectField field;
                field.name = name;
                field.label = name;
                field.field_type = std::string(name) == "Id" ? "id" : "string";
                describe.fields.push_back(field);
            }
            // With the three standard fields above, the object describes 603 fields.
            for (int i = 0; i < kFields; ++i) {
                SObjectField field;
                field.name = field_name(i);
                field.label = "Metric " + std::to_string(i);
                field.field_type = "double";
                field.updateable = true;
                describe.fields.push_back(field);
            }
            return describe;
        };
        org.run_soql = [this](const std::string& soql) -> Result<SoqlResult> { return answer(soql); };
        return org;
    }

    Result<SoqlResult> answer(const std::string& soql) {
        // Recorded before the length check, so a query that was refused for its size would still
        // show up in the tests' own checks.
        asked.push_back(soql);
        if (soql.size() > kSoqlTextLimit)
            return make_app_error_owned(codes::kApi, "SOQL failed (414 URI Too Long): " +
                                                         std::to_string(soql.size()) + " characters");
        const size_t from = soql.find(" FROM ");
        std::vector<std::string> selected;
        // Position 7 is just past "SELECT ". The last field has no comma of its own, so the end is
        // capped at `from`. For "SELECT Id, Name FROM X" the loop takes 7 to 9, then 11 to 15, and
        // stops at 17.
        for (size_t at = 7; at < from;) {
            const size_t comma = std::min(soql.find(", ", at), from);
            selected.push_back(soql.substr(at, comma - at));
            at = comma + 2;
        }
        // Salesforce refuses a field selected twice, so code that adds Id to each partial query
        // must not repeat it when the list already contains it.
        std::set<std::string> unique(selected.begin(), selected.end());
        if (unique.size() != selected.size()) return make_app_error(codes::kApi, "duplicate field selected");
        // Left empty when the query has no Id filter, which then means all records.
        std::set<std::string> only;  // WHERE Id IN (...)
        if (const size_t in = soql.find("WHERE Id IN ("); in != std::string::npos) {
            // 13 is the length of "WHERE Id IN (". Reading up to the first closing parenthesis is
            // enough because the fixture's ids contain neither parentheses nor quotes.
            const std::string list = soql.substr(in + 13, soql.find(')', in) - in - 13);
            for (size_t at = 0; at < list.size();) {
                const size_t open = list.find('\'', at);
                if (open == std::string::npos) break;
                const size_t close = list.find('\'', open + 1);
                only.insert(list.substr(open + 1, close - open - 1));
                at = close + 1;
            }
        }
        SoqlResult result;
        // Other conditions, ORDER BY and LIMIT are not applied: rows come back in record order,
        // and the filter on Name would match all of them anyway.
        for (int r = 0; r < kRecords; ++r) {
            if (!only.empty() && !only.count(record_id(r))) continue;
            RecordJson row = RecordJson::object();
            for (const std::string& name : selected) {
                if (name == "Id") {
                    row[name] = record_id(r);
                } else if (name == "Name") {
                    row[name] = "Same";
                } else if (name == "LastModifiedDate") {
                    // Days run from 10 to 19, so they always have two digits, and records ten
                    // apart share a date.
                    row[name] = "2026-03-" + std::to_string(10 + r % 10) + "T10:00:00.000+0000";
                } else {
                    const int i = std::stoi(name.substr(26, 4)) - 1000;
                    // Within one field the value differs for every record: field 8 gives 80, 82,
                    // 84 and so on. The distinct count must therefore equal the populated count.
                    row[name] = filled(i, r) ? RecordJson(i * 10 + r) : RecordJson(nullptr);
                }
            }
            result.records.push_back(std::move(row));
        }
        result.total_size = result.records.size();
        return result;
    }
};

TEST(WideObjectTest, FieldPopulationSplitsItsSampleAcrossQueriesThatFit) {
    WideOrg wide;
    auto result = analyse_field_population(wide.org(), "Wide__c", 2000);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_GT(wide.asked.size(), 1u);
    for (const std::string& soql : wide.asked) {
        EXPECT_LE(soql.size(), kSoqlTextLimit);
        // Every partial query needs the same order and limit, otherwise the parts could describe
        // different records and their counts would not belong to one sample.
        EXPECT_TRUE(soql.ends_with(" FROM Wide__c ORDER BY Id LIMIT 2000")) << soql.substr(soql.size() - 60);
    }
    // The sample counts each record once, however many queries its fields were spread over.
    EXPECT_EQ(result->sample_size, static_cast<std::uint64_t>(kRecords));
    EXPECT_EQ(result->total_records, static_cast<std::uint64_t>(kRecords));
    ASSERT_EQ(result->fields.size(), static_cast<size_t>(kFields + 3));
    size_t checked = 0;
    for (const FieldPopulation& field : result->fields) {
        if (!field.name.starts_with("Quarterly_")) continue;
        const int i = std::stoi(field.name.substr(26, 4)) - 1000;
        std::uint64_t expected = 0;
        for (int r = 0; r < kRecords; ++r)
            expected += filled(i, r);
        EXPECT_EQ(field.populated_count, expected) << field.name;
        EXPECT_EQ(field.distinct_count, expected) << field.name;
        ++checked;
    }
    // Guards the loop above, which skips names without the prefix and would pass silently if some
    // generated fields were missing or listed twice.
    EXPECT_EQ(checked, static_cast<size_t>(kFields));
}

TEST(WideObjectTest, DuplicateInspectionGathersEveryFieldOfTheGroupsRecords) {
    WideOrg wide;
    auto detail = inspect_duplicate_group(wide.org(), "Wide__c", "Name", "Same");
    ASSERT_TRUE(detail.ok()) << detail.error().message;
    ASSERT_GT(wide.asked.size(), 1u);
    for (const std::string& soql : wide.asked)
        EXPECT_LE(soql.size(), kSoqlTextLimit);
    // The first query finds the group by its shared value, newest first. Its 50 places leave room
    // for all 30 records.
    EXPECT_NE(wide.asked[0].find(" WHERE Name = 'Same' ORDER BY LastModifiedDate DESC LIMIT 50"),
              std::string::npos);
    EXPECT_EQ(detail->field_count, static_cast<std::uint64_t>(kFields + 3));
    ASSERT_EQ(detail->records.size(), static_cast<size_t>(kRecords));
    for (int r = 0; r < kRecords; ++r) {
        const DupRecord& record = detail->records[r];
        // The fake doesn't sort, so the ids also show that merging the partial answers keeps the
        // order in which the org returned the records.
        EXPECT_EQ(record.id, record_id(r));
        EXPECT_EQ(record.name, "Same");
        // Record 0 reaches 603. Record 1 is filled only where the divisor is 1, in 86 fields, and
        // so reaches 89.
        std::uint64_t expected = 3;  // Id, Name and LastModifiedDate
        for (int i = 0; i < kFields; ++i)
            expected += filled(i, r);
        EXPECT_EQ(record.populated_count, expected) << record.id;
    }
}

TEST(WideObjectTest, FieldListsFitTheirRoomInOrder) {
    std::vector<SObjectField> fields(5);
    const char* names[] = {"A", "Bb", "Ccc", "Dddddddddd", "E"};
    std::vector<const SObjectField*> pointers;
    for (size_t i = 0; i < 5; ++i) {
        fields[i].name = names[i];
        // The pointers stay valid because `fields` got its full size up front and never
        // reallocates.
        pointers.push_back(&fields[i]);
    }
    // With room for 9 characters, "A, Bb" takes 5 and adding ", Ccc" would make 10, so a new list
    // begins. The separators count towards the room.
    const auto lists = field_name_lists(pointers, 9);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0].names, "A, Bb");
    EXPECT_EQ(lists[1].names, "Ccc");
    EXPECT_EQ(lists[2].names, "Dddddddddd");  // longer than the room: alone
    // `first` is the index in the input of a list's first field, which lets a caller map each list
    // back to its fields.
    EXPECT_EQ(lists[2].first, 3u);
    EXPECT_EQ(lists[3].names, "E");
    EXPECT_EQ(lists[3].count, 1u);
    EXPECT_EQ(field_name_lists(pointers, 100).size(), 1u);
    // No fields give no lists, rather than one list with an empty text that would make an invalid
    // SELECT.
    EXPECT_TRUE(field_name_lists({}, 100).empty());
}

}  // namespace
}  // namespace quorvel
