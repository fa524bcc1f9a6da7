// execute_sync and list_sync_history as the Update CRM screen and the History tab call them, on the demo
// org: the arguments, the selection and the JSON forms of their answers.
#include "query/query_test_db.h"
#include "support/command_runner.h"
#include "sync/sync_records.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandOutcome;
using testing::CommandRunner;
using testing::QueryTestDb;

Json demo_diff() {
    DiffResult diff;
    diff.object_name = "Account";
    diff.connection_id = "demo";
    DiffRow created;
    created.row_number = 2;
    created.status = RowStatus::New;
    created.new_values = {{"Name", "Initech"}};
    created.action_values = {{"[Quorvel] Feed Post", "Welcome aboard"}};
    DiffRow modified;
    modified.row_number = 3;
    modified.id = "001DEMOACC000001";
    modified.status = RowStatus::Modified;
    modified.changes = {{"Phone", "+44 161 496 0101", "+1 555 0100"}};
    diff.rows = {created, modified};
    diff.total_rows = 2;
    diff.new_count = 1;
    diff.modified_count = 1;
    diff.action_count = 1;
    return diff_result_to_json(diff);
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

class SyncPushCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { t.add_connection("demo"); }
    CommandOutcome run(const std::string& name, Json args) { return runner.run(name, std::move(args)); }

    QueryTestDb t;
    CommandRunner runner{t.db()};
};

TEST_F(SyncPushCommandTest, PushesTheSelectedRowsAndAnswersTheSyncResult) {
    auto all = run("execute_sync", {{"diff", demo_diff()}, {"sourceFilePath", "/home/u/accounts.csv"}});
    ASSERT_TRUE(all.ok()) << (all.decoded ? all.error().message : all.decode_failure);
    const Json& result = all.value();
    EXPECT_EQ(
        keys_of(result),
        (std::vector<std::string>{
            "sync_id", "object_name", "total_attempted", "success_count", "failure_count", "inserted_count",
            "updated_count", "feed_posts_created", "notes_created", "tasks_created", "calls_created",
            "events_created", "results", "started_at", "completed_at", "connection_id", "history_error"}));
    EXPECT_EQ(result["connection_id"], "demo");
    EXPECT_TRUE(result["history_error"].is_null());
    EXPECT_EQ(result["total_attempted"], 2);
    EXPECT_EQ(result["feed_posts_created"], 1);
    EXPECT_EQ(result["results"][0]["id"], "001DEMONEW000001");
    EXPECT_EQ(result["results"][1]["id"], "001DEMOACC000001");

    // A selection, duplicates and unknown numbers included, pushes only the rows it names.
    auto one = run("execute_sync", {{"diff", demo_diff()}, {"selectedRowNumbers", {3, 3, 99}}});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value()["total_attempted"], 1);
    EXPECT_EQ(one.value()["results"][0]["operation"], "update");
    EXPECT_EQ(one.value()["feed_posts_created"], 0);

    auto history = run("list_sync_history", Json::object());
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history.value().size(), 2u);
    const Json& entry = history.value()[0];
    EXPECT_EQ(keys_of(entry),
              (std::vector<std::string>{"id", "connection_id", "query_id", "object_name", "source_file_path",
                                        "status", "records_modified", "records_inserted", "records_deleted",
                                        "started_at", "completed_at", "error_summary", "last_look"}));
    // A run nobody looked at again has no look to tell.
    EXPECT_TRUE(entry["last_look"].is_null());
    EXPECT_EQ(entry["id"], one.value()["sync_id"]);
    EXPECT_EQ(history.value()[1]["source_file_path"], "/home/u/accounts.csv");
    EXPECT_EQ(history.value()[1]["records_inserted"], 1);
    EXPECT_EQ(history.value()[1]["status"], "success");

    auto none = run("list_sync_history", {{"limit", 0}});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), Json::array());
    auto every = run("list_sync_history", {{"limit", -1}});
    ASSERT_TRUE(every.ok());
    EXPECT_EQ(every.value().size(), 2u);
}

TEST_F(SyncPushCommandTest, MalformedArgumentsAreRejectedBeforeAnythingRuns) {
    struct Case {
        Json args;
        const char* prefix;
    };
    // clang-format off
    const Case cases[] = {
        {{{"diff", demo_diff()}, {"selectedRowNumbers", {2, -1}}}, "invalid args `selectedRowNumbers` for command `execute_sync`: "},
        {{{"diff", demo_diff()}, {"selectedRowNumbers", {"2"}}}, "invalid args `selectedRowNumbers` for command `execute_sync`: "},
        {{{"diff", {{"object_name", "Account"}}}}, "invalid args `diff` for command `execute_sync`: missing field"},
        {Json::object(), "invalid args `diff` for command `execute_sync`: "},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto out = run("execute_sync", c.args);
        EXPECT_FALSE(out.decoded) << c.args.dump();
        EXPECT_EQ(out.decode_failure.rfind(c.prefix, 0), 0u) << out.decode_failure;
    }
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sync_history"), 0);
}

}  // namespace
}  // namespace quorvel
