// The previews name records by the object's name field from its describe, so objects without a Name
// (Case, Task, Event) preview as the others do; an org whose describe marks none keeps Name.
#include "admin/bulk_fixes.h"
#include "admin/record_ownership.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ScriptedOrg;

DescribeResponse described(const std::string& object, const std::string& name_field) {
    DescribeResponse describe;
    describe.name = object;
    for (const std::string& name : {std::string("Id"), name_field, std::string("Status")}) {
        SObjectField field;
        field.name = name;
        field.label = name;
        field.field_type = "string";
        field.name_field = name == name_field;
        describe.fields.push_back(field);
    }
    return describe;
}

TEST(RecordNamesTest, PreviewsSelectAndOrderByTheDescribesNameField) {
    struct Case {
        std::string object, name_field;
    };
    for (const Case& c : {Case{"Case", "CaseNumber"}, Case{"Task", "Subject"}, Case{"Event", "Subject"}}) {
        ScriptedOrg scripted;
        scripted.describe(c.object, described(c.object, c.name_field));
        const std::string fix = "SELECT Id, " + c.name_field + " FROM " + c.object +
                                " WHERE Status = 'New' ORDER BY " + c.name_field + " LIMIT 2001";
        scripted.answer(fix, {{{"Id", "500A"}, {c.name_field, "00001001"}}, {{"Id", "500B"}}});
        auto fixed = preview_field_value_records(scripted.org(), c.object, "Status", "New");
        ASSERT_TRUE(fixed.ok()) << c.object << ": " << fixed.error().message;
        EXPECT_EQ(record_preview_to_json(fixed->preview).dump(),
                  R"x({"records":[{"id":"500A","name":"00001001"},{"id":"500B","name":"(unnamed)"}],)x"
                  R"x("total":2,"capped":false})x");

        const std::string moved = "SELECT Id, " + c.name_field + " FROM " + c.object +
                                  " WHERE OwnerId = '005X' ORDER BY " + c.name_field + " LIMIT 2001";
        scripted.answer(moved, {{{"Id", "500C"}, {c.name_field, "Call back"}}});
        auto moving = preview_owner_reassignment(scripted.org(), c.object, "005X");
        ASSERT_TRUE(moving.ok()) << c.object << ": " << moving.error().message;
        ASSERT_EQ(moving->preview.records.size(), 1u);
        EXPECT_EQ(moving->preview.records[0].name, "Call back");
        EXPECT_EQ(scripted.asked(),
                  (std::vector<std::string>{"describe " + c.object, fix, "describe " + c.object, moved}));
    }
}

TEST(RecordNamesTest, WithoutANameFieldInTheDescribeTheNameIsName) {
    ScriptedOrg scripted;  // no describe answered
    const std::string fix = "SELECT Id, Name FROM Account WHERE Type = 'x' ORDER BY Name LIMIT 2001";
    scripted.answer(fix, {{{"Id", "001A"}, {"Name", "Acme"}}});
    auto fixed = preview_field_value_records(scripted.org(), "Account", "Type", "x");
    ASSERT_TRUE(fixed.ok()) << fixed.error().message;
    EXPECT_EQ(fixed->preview.records.at(0).name, "Acme");

    ScriptedOrg unmarked;
    unmarked.describe("Account", described("Account", "Name"));
    DescribeResponse plain = described("Account", "Name");
    for (SObjectField& field : plain.fields)
        field.name_field = false;
    unmarked.describe("Account", plain);
    unmarked.answer(fix, {});
    EXPECT_TRUE(preview_field_value_records(unmarked.org(), "Account", "Type", "x").ok());
}

}  // namespace
}  // namespace quorvel
