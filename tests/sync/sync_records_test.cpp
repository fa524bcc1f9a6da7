#include "sync/sync_records.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

namespace jr = json_record;

jr::Json parse(const std::string& text) {
    auto parsed = jr::parse_json_text(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : jr::Json();
}

std::optional<std::string> read_diff_text(const std::string& text, DiffResult& out) {
    return read_diff_result(parse(text), out);
}

constexpr const char* kFileRow =
    R"({"row_number":2,"label":null,"id":null,"status":"new","changes":[],"new_values":{},"error":null,)"
    R"("warnings":[],"action_values":{},"conflicts":[],"incoming":[],"settled":[]})";

std::string diff_text(const std::string& rows) {
    return R"({"object_name":"Account","connection_id":"c1","total_rows":1,"new_count":1,"modified_count":0,)"
           R"("unchanged_count":0,"error_count":0,"warning_count":0,"action_count":0,"rows":[)" +
           rows +
           R"(],"skipped_fields":[],"compared_fields":["Name"],"conflict_count":0,"incoming_count":0,)" +
           R"("base_snapshot":null,"two_way_reason":null,"two_way_confirmed":false})";
}

DiffResult sample_diff() {
    DiffResult diff;
    diff.object_name = "Account";
    diff.connection_id = "c1";
    diff.total_rows = 2;
    diff.modified_count = 1;
    diff.new_count = 1;
    diff.action_count = 1;
    diff.compared_fields = {"Name", "Rating"};
    diff.skipped_fields = {"Owner.Name"};
    DiffRow modified;
    modified.row_number = 2;
    modified.label = "Acme";
    modified.id = "001000000000001AAA";
    modified.status = RowStatus::Modified;
    modified.changes = {{"Name", "Acme", "Acme Corp"}, {"Rating", "Hot", nullptr}};
    modified.warnings = {"Rating is required and cannot be cleared"};
    modified.action_values = {{"[Quorvel] Task", "Call back"}, {"[Quorvel] Note", "x"}};
    modified.conflicts = {{"Name", "Acme", "Acme Inc", "Acme Corp"}};
    DiffRow created;
    created.row_number = 3;
    created.status = RowStatus::New;
    created.new_values = nlohmann::json::parse(R"({"b":1.5,"a":{"z":true,"y":[1,2]}})");
    diff.rows = {modified, created};
    diff.base_snapshot = "snapshot-7";
    diff.two_way_reason = "no_base";
    diff.two_way_confirmed = true;
    diff.ledger_marks = {{3, "created", "created by the push of 2026-03-16 10:30 UTC as 001A", "s0",
                          1773657000, std::string("001A")},
                         {4, "may_exist", "may already be in Salesforce (push of 2026-03-16 10:30 UTC)", "s0",
                          1773657000, std::nullopt}};
    return diff;
}

TEST(SyncRecordsTest, DiffResultRoundTripsWithSortedMaps) {
    const std::string text = serialize_diff_result(sample_diff());
    // Maps in byte order of their names, nested objects included; every row ends with its three lists.
    EXPECT_NE(text.find(R"("action_values":{"[Quorvel] Note":"x","[Quorvel] Task":"Call back"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("new_values":{"a":{"y":[1,2],"z":true},"b":1.5})"), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"object_name":"Account","connection_id":"c1","total_rows":2,)", 0), 0u);
    EXPECT_NE(text.find(R"("changes":[{"field":"Name","old_value":"Acme","new_value":"Acme Corp"},)"
                        R"({"field":"Rating","old_value":"Hot","new_value":null}])"),
              std::string::npos);

    DiffResult back;
    ASSERT_EQ(read_diff_text(text, back), std::nullopt);
    EXPECT_EQ(serialize_diff_result(back), text);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0].status, RowStatus::Modified);
    EXPECT_TRUE(back.rows[0].changes[1].new_value.is_null());
    EXPECT_EQ(back.rows[0].conflicts[0].salesforce_value, "Acme Inc");
    EXPECT_FALSE(back.rows[1].label.has_value());
    EXPECT_EQ(back.two_way_reason, "no_base");
    EXPECT_TRUE(back.two_way_confirmed);
    ASSERT_EQ(back.ledger_marks.size(), 2u);
    EXPECT_EQ(back.ledger_marks[0].record_id, "001A");
    EXPECT_EQ(back.ledger_marks[1].kind, "may_exist");
    EXPECT_NE(text.find(R"("ledger_marks":[{"row_number":3,"kind":"created",)"), std::string::npos);
}

TEST(SyncRecordsTest, ReplyWriterGivesTheSerializedText) {
    DiffResult tricky = sample_diff();
    tricky.object_name = R"(x,"rows":[],y)";
    tricky.rows[0].label = R"(,"rows":[])";
    // Texts that are not UTF-8, escapes, numbers and a non-object new_values, in every member of a row.
    DiffResult odd = sample_diff();
    DiffRow& row = odd.rows[0];
    row.label = "bad \xFF label";
    row.error = "tab\tquote\" \x01";
    row.warnings.push_back("\xC3");
    row.action_values["[Quorvel] \xFE"] = "caf\xC3\xA9 \xFF";
    row.changes.push_back({"Amount", 1e20, -0.0});
    row.changes.push_back(
        {"N\xFF"
         "ame",
         3, std::string("\xE2\x82")});
    row.incoming = {{"Rating", 1.5, true}};
    row.settled = {{"Rating", nullptr, nlohmann::json::array({1, "x"})}};
    row.conflicts.push_back({"Amount", 2.25, "\xFF", nlohmann::json::object()});
    odd.rows[1].new_values = nlohmann::json::array({1});
    odd.rows[1].error = std::string(kNothingToCreate);
    for (const DiffResult& diff : {sample_diff(), DiffResult{}, tricky, odd})
        EXPECT_EQ(write_diff_result(diff), serialize_diff_result(diff));
}

TEST(SyncRecordsTest, FileReviewIsWrittenWithEmptyThreeWayParts) {
    DiffResult empty;
    EXPECT_EQ(serialize_diff_result(empty),
              R"({"object_name":"","connection_id":"","total_rows":0,"new_count":0,"modified_count":0,)"
              R"("unchanged_count":0,"error_count":0,"warning_count":0,"action_count":0,"rows":[],)"
              R"("skipped_fields":[],"compared_fields":[],"absent_fields":[],"notices":[],)"
              R"("conflict_count":0,"incoming_count":0,"base_snapshot":null,"two_way_reason":null,)"
              R"("two_way_confirmed":false,"ledger_marks":[],"reviewed_after_push":null,)"
              R"("file_org_id":null,"compared_org_id":null,"other_org_confirmed":false})");
    DiffResult one;
    one.rows.push_back(DiffRow{});
    one.rows[0].row_number = 2;
    one.rows[0].status = RowStatus::New;
    EXPECT_NE(serialize_diff_result(one).find(kFileRow), std::string::npos);
}

TEST(SyncRecordsTest, TrailingMembersMayBeLeftOff) {
    DiffResult diff;
    // Object form: the three-way members of the result and of a row left out; label, id and error too.
    const std::string short_row = R"({"row_number":2,"status":"new","changes":[],"new_values":{},)"
                                  R"("warnings":[],"action_values":{},"extra":[1]})";
    std::string text = diff_text(short_row);
    text.replace(text.find(R"(,"conflict_count")"), std::string::npos, "}");
    ASSERT_EQ(read_diff_text(text, diff), std::nullopt);
    EXPECT_EQ(diff.conflict_count, 0u);
    EXPECT_FALSE(diff.base_snapshot.has_value());
    EXPECT_TRUE(diff.rows[0].conflicts.empty());
    EXPECT_FALSE(diff.rows[0].id.has_value());

    // Array form: a row of nine elements takes empty three-way lists.
    const std::string nine = R"([2,null,null,"new",[],{},null,[],{}])";
    ASSERT_EQ(read_diff_text(diff_text(nine), diff), std::nullopt);
    EXPECT_EQ(diff.rows[0].row_number, 2u);

    SyncResult result;
    const std::string fifteen = R"(["s1","Account",0,0,0,0,0,0,0,0,0,0,[],-5,7])";
    ASSERT_EQ(read_sync_result(parse(fifteen), result), std::nullopt);
    EXPECT_EQ(result.started_at, -5);
    EXPECT_EQ(result.connection_id, "");
    EXPECT_FALSE(result.history_error.has_value());
}

TEST(SyncRecordsTest, RefusalsUseTheReaderTexts) {
    struct Case {
        std::string row;
        std::string message;
    };
    const std::string base = R"("row_number":2,"label":null,"id":null,"changes":[],"new_values":{},)"
                             R"("error":null,"warnings":[],"action_values":{})";
    // clang-format off
    const std::vector<Case> cases = {
        {"{" + base + R"(,"status":"Modified"})", "unknown variant `Modified`, expected one of `new`, `modified`, `unchanged`, `error`"},
        {"{" + base + R"(,"status":{}})", "invalid value: map, expected map with a single key"},
        {"{" + base + R"(,"status":{"new":1}})", "invalid type: integer `1`, expected unit"},
        {"{" + base + R"(,"status":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"row_number":2,"status":"new","changes":[],"new_values":{},"warnings":[]})", "missing field `action_values`"},
        {R"([2,null,null,"new",[],{},null,[],{},[],[],[],[]])", "invalid length 13, expected fewer elements in array"},
        {R"([2,null,null,"new",[],{},null,[]])", "invalid length 8, expected struct DiffRow with 12 elements"},
        {R"({"row_number":2,"label":null,"id":null,"status":"modified","new_values":{},"error":null,)" R"("warnings":[],"action_values":{},"changes":[{"field":"Name","new_value":1}]})", "missing field `old_value`"},
        {"5", "invalid type: integer `5`, expected struct DiffRow"},
    };
    // clang-format on
    for (const auto& c : cases) {
        DiffResult diff;
        auto failure = read_diff_text(diff_text(c.row), diff);
        ASSERT_TRUE(failure.has_value()) << c.row;
        EXPECT_EQ(*failure, c.message) << c.row;
    }

    DiffResult diff;
    std::string no_action_count = diff_text(kFileRow);
    no_action_count.erase(no_action_count.find(R"("action_count":0,)"), 17);
    EXPECT_EQ(read_diff_text(no_action_count, diff), "missing field `action_count`");
    std::string negative = diff_text(kFileRow);
    negative.replace(negative.find(R"("total_rows":1)"), 14, R"("total_rows":-1)");
    EXPECT_EQ(read_diff_text(negative, diff), "invalid value: integer `-1`, expected u64");
    negative.replace(negative.find(R"("total_rows":-1)"), 15, R"("total_rows":"3")");
    EXPECT_EQ(read_diff_text(negative, diff), R"(invalid type: string "3", expected u64)");
}

TEST(SyncRecordsTest, StatusAsSingleMemberObjectAndSyncResultRoundTrip) {
    DiffResult diff;
    std::string row = kFileRow;
    row.replace(row.find(R"("status":"new")"), 14, R"("status":{"modified":null})");
    ASSERT_EQ(read_diff_text(diff_text(row), diff), std::nullopt);
    EXPECT_EQ(diff.rows[0].status, RowStatus::Modified);

    SyncResult result;
    result.sync_id = "s1";
    result.object_name = "Contact";
    result.total_attempted = 2;
    result.success_count = 1;
    result.failure_count = 1;
    result.results = {{0, "feed_post", std::nullopt, false, "Body required", "REQUIRED_FIELD_MISSING"},
                      {2, "insert", "003DEMONEW000001", true, std::nullopt, std::nullopt}};
    result.started_at = 10;
    result.completed_at = 12;
    result.connection_id = "demo";
    const std::string text = serialize_sync_result(result);
    EXPECT_NE(text.find(R"({"row_number":2,"operation":"insert","id":"003DEMONEW000001","success":true,)"
                        R"("error_message":null,"error_code":null})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("completed_at":12,"connection_id":"demo","history_error":null})"),
              std::string::npos);
    SyncResult back;
    ASSERT_EQ(read_sync_result(parse(text), back), std::nullopt);
    EXPECT_EQ(serialize_sync_result(back), text);

    EXPECT_EQ(
        read_sync_result(parse(R"({"sync_id":"s","object_name":"A","total_attempted":0,"success_count":0,)"
                               R"("failure_count":0,"inserted_count":0,"updated_count":0,)"
                               R"("feed_posts_created":0,"notes_created":0,"tasks_created":0,)"
                               R"("calls_created":0,"events_created":0,"results":[[1,"insert"]],)"
                               R"("started_at":0,"completed_at":0})"),
                         back),
        "invalid length 2, expected struct SyncRecordResult with 6 elements");
}

}  // namespace
}  // namespace quorvel
