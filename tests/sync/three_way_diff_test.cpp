// The three-way review with a base snapshot: what the sheet, Salesforce and the base each say of a field
// decides between a change, a conflict, an incoming change and a settled one; and a base read from its
// stored text.
#include "diff_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace diff_testing;
using nlohmann::json;

TEST_F(DiffEngineTest, ABaseSnapshotGivesTheThreeWayTable) {
    const std::string b = "001000000000002AAA";
    table_.put({{"Id", b}, {"Name", "Beta"}, {"Industry", "Finance"}, {"Region__c", "EU"}});
    struct Case {
        const char* base;
        const char* sheet;
        const char* salesforce;
        RowStatus status;
        size_t changes, conflicts, incoming, settled;
    };
    // clang-format off
    const Case cases[] = {
        {"Open", "Open", "Open", RowStatus::Unchanged, 0, 0, 0, 0},
        {"Open", "Open", "Closed", RowStatus::Unchanged, 0, 0, 1, 0},
        {"Open", "Closed", "Closed", RowStatus::Unchanged, 0, 0, 0, 1},
        {"Open", "Won", "Open", RowStatus::Modified, 1, 0, 0, 0},
        {"Open", "Won", "Lost", RowStatus::Modified, 1, 1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "/" + c.sheet + "/" + c.salesforce);
        table_.put({{"Id", kAcme}, {"Name", c.salesforce}});
        BaseSnapshot base = {{kAcme, {{"Name", c.base}}}};
        auto result = diff(file_of({"Id", "Name"}, {{{"Id", kAcme}, {"Name", c.sheet}}}), &base);
        ASSERT_TRUE(result.ok()) << result.error().message;
        const DiffRow& row = result->rows[0];
        EXPECT_EQ(row.status, c.status);
        ASSERT_EQ(row.changes.size(), c.changes);
        ASSERT_EQ(row.conflicts.size(), c.conflicts);
        ASSERT_EQ(row.incoming.size(), c.incoming);
        ASSERT_EQ(row.settled.size(), c.settled);
        if (c.changes) {
            EXPECT_EQ(row.changes[0].old_value, c.salesforce);
            EXPECT_EQ(row.changes[0].new_value, c.sheet);
        }
        if (c.conflicts) {
            EXPECT_EQ(row.conflicts[0].base_value, c.base);
            EXPECT_EQ(row.conflicts[0].salesforce_value, c.salesforce);
            EXPECT_EQ(row.conflicts[0].sheet_value, c.sheet);
        }
        for (const auto* list : {&row.incoming, &row.settled}) {
            if (list->empty()) continue;
            EXPECT_EQ((*list)[0].old_value, c.base);
            EXPECT_EQ((*list)[0].new_value, c.salesforce);
        }
        EXPECT_EQ(result->conflict_count, c.conflicts);
        EXPECT_EQ(result->incoming_count, c.incoming);
        EXPECT_FALSE(result->base_snapshot);
    }

    // A field the base record lacks, and a record the base lacks, compare two ways; a null base value is
    // a value.
    table_.put({{"Id", kAcme}, {"Name", "Acme"}, {"Industry", "Technology"}, {"Region__c", "EU"}});
    BaseSnapshot base = {{kAcme, {{"Name", "Acme"}, {"Region__c", nullptr}}}};
    auto result =
        diff(file_of({"Id", "Name", "Industry", "Region__c"},
                     {{{"Id", kAcme}, {"Name", "Acme"}, {"Industry", "Finance"}, {"Region__c", nullptr}},
                      {{"Id", b}, {"Name", "Beta"}, {"Industry", "Technology"}, {"Region__c", "EU"}}}),
             &base);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const DiffRow& first = result->rows[0];
    ASSERT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(first.changes[0].field, "Industry");
    ASSERT_EQ(first.incoming.size(), 1u);
    EXPECT_EQ(first.incoming[0].field, "Region__c");
    EXPECT_TRUE(first.incoming[0].old_value.is_null());
    EXPECT_EQ(first.incoming[0].new_value, "EU");
    const DiffRow& second = result->rows[1];
    ASSERT_EQ(second.changes.size(), 1u);
    EXPECT_EQ(second.changes[0].field, "Industry");
    EXPECT_TRUE(second.conflicts.empty() && second.incoming.empty() && second.settled.empty());
}

TEST_F(DiffEngineTest, AConflictOnAFieldThatCannotBeUpdatedIsLeftOutWithItsChange) {
    table_.put({{"Id", kAcme}, {"ExternalKey__c", "K3"}});
    BaseSnapshot base = {{kAcme, {{"ExternalKey__c", "K1"}}}};
    DiffRow row =
        one_row(file_of({"Id", "ExternalKey__c"}, {{{"Id", kAcme}, {"ExternalKey__c", "K2"}}}), &base);
    EXPECT_EQ(row.status, RowStatus::Unchanged);
    EXPECT_TRUE(row.changes.empty());
    EXPECT_TRUE(row.conflicts.empty());
    EXPECT_EQ(row.warnings,
              std::vector<std::string>{"External Key cannot be updated, so this change is left out"});
}

std::string upper_id(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST(BaseSnapshotTest, RecordsAreReadFromTheTextOneAtATime) {
    auto base = BaseSnapshot::from_json_text(
        R"({"a1":{"Name":"First","N":1},"b2":{"Name":"B \u00e9","List":[1,{"x":null}]},"a1":{"Name":"Later"}})",
        upper_id);
    ASSERT_TRUE(base.ok()) << base.error().message;
    EXPECT_EQ(base->size(), 2u);
    nlohmann::json scratch;
    const nlohmann::json* a = base->find("A1", scratch);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dump(), R"({"Name":"Later"})");
    const nlohmann::json* b = base->find("B2", scratch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((*b)["Name"], "B \u00e9");
    EXPECT_EQ((*b)["List"].dump(), R"([1,{"x":null}])");
    EXPECT_EQ(base->find("a1", scratch), nullptr);

    base->put("A1", {{"Name", "Tree"}});
    EXPECT_EQ(base->find("A1", scratch)->dump(), R"({"Name":"Tree"})");
    EXPECT_EQ(base->size(), 2u);
}

TEST(BaseSnapshotTest, ATextThatIsNoObjectOfObjectsIsRefused) {
    for (const char* text : {R"([1,2])", R"({"a1":{"Name":"x"},"b2":5})", R"({"a1":{"Name":)", ""}) {
        SCOPED_TRACE(text);
        auto base = BaseSnapshot::from_json_text(text, upper_id);
        ASSERT_FALSE(base.ok());
        EXPECT_EQ(base.error().code, codes::kDb);
    }
}

}  // namespace
}  // namespace quorvel
