// The activity builders: which record each action column makes, on which parent field, and when.
#include "sync/activity_records.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

DiffRow row_with(std::uint64_t row_number, std::map<std::string, std::string> actions) {
    DiffRow row;
    row.row_number = row_number;
    row.action_values = std::move(actions);
    return row;
}

TEST(ActivityRecordsTest, ParentFieldIsWhoIdOnlyForContactsAndLeads) {
    struct Case {
        const char* object;
        const char* field;
    };
    // clang-format off
    const Case cases[] = {
        {"Contact", "WhoId"},
        {"Lead", "WhoId"},
        {"Account", "WhatId"},
        {"Opportunity", "WhatId"},
        {"contact", "WhatId"},
        {"Leads", "WhatId"},
        {"Case", "WhatId"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(activity_parent_field(c.object), c.field) << c.object;
}

TEST(ActivityRecordsTest, EachKindMakesItsRecordFromTheCellTextUnchanged) {
    const std::string text = "  Follow up \"soon\"  ";
    DiffRow row = row_with(4, {{kFeedPostColumn, text},
                               {kNoteColumn, text},
                               {kTaskColumn, text},
                               {kLogCallColumn, text},
                               {kEventColumn, "2024-01-01"}});
    RecordIdByRow ids = {{4, "003000000000001AAA"}};

    EXPECT_EQ(build_feed_post(row, ids), (RecordJson{{"ParentId", "003000000000001AAA"}, {"Body", text}}));
    EXPECT_EQ(
        build_note(row, ids),
        (RecordJson{{"ParentId", "003000000000001AAA"}, {"Title", "Note from Quorvel"}, {"Body", text}}));
    EXPECT_EQ(build_task(row, ids, "WhoId"), (RecordJson{{"WhoId", "003000000000001AAA"},
                                                         {"Subject", text},
                                                         {"Status", "Not Started"},
                                                         {"Priority", "Normal"}}));
    EXPECT_EQ(build_logged_call(row, ids, "WhatId"), (RecordJson{{"WhatId", "003000000000001AAA"},
                                                                 {"Subject", "Call: " + text},
                                                                 {"Status", "Completed"},
                                                                 {"Priority", "Normal"},
                                                                 {"Type", "Call"},
                                                                 {"Description", text}}));
    // 2024-03-05T14:07:09Z: the cell text is only the subject, never a date.
    EXPECT_EQ(build_event(row, ids, "WhoId", 1709647629),
              (RecordJson{{"WhoId", "003000000000001AAA"},
                          {"Subject", "2024-01-01"},
                          {"StartDateTime", "2024-03-05T14:07:09Z"},
                          {"EndDateTime", "2024-03-05T15:07:09Z"}}));
}

TEST(ActivityRecordsTest, AnEventLateInTheDayEndsOnTheNextDay) {
    DiffRow row = row_with(2, {{kEventColumn, "Review"}});
    // 2023-12-31T23:30:00Z
    auto event = build_event(row, {{2, "001A"}}, "WhatId", 1704065400);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["StartDateTime"], "2023-12-31T23:30:00Z");
    EXPECT_EQ((*event)["EndDateTime"], "2024-01-01T00:30:00Z");
}

TEST(ActivityRecordsTest, NoRecordWithoutTheColumnOrWithoutARecordId) {
    DiffRow with_note = row_with(2, {{kNoteColumn, "hello"}, {"[quorvel] feed post", "wrong case"}});
    RecordIdByRow ids = {{2, "001A"}};
    EXPECT_FALSE(build_feed_post(with_note, ids).has_value());
    EXPECT_FALSE(build_task(with_note, ids, "WhatId").has_value());
    EXPECT_FALSE(build_note(with_note, {{3, "001B"}}).has_value());
    EXPECT_TRUE(build_note(with_note, ids).has_value());
    // An empty text still makes a record: what the review put in the map is used as it is.
    EXPECT_TRUE(build_task(row_with(2, {{kTaskColumn, ""}}), ids, "WhatId").has_value());
}

}  // namespace
}  // namespace quorvel::testing
