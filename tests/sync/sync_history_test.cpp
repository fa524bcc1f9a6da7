// The sync history: the start row, the closing transaction and the listing.
#include "sync/sync_history.h"

#include "core/sqlite.h"
#include "db/app_database.h"
#include "support/temp_dir.h"
#include "sync/unconfirmed_writes.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

class SyncHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        exec(
            "INSERT INTO connections (id, name, instance_url, client_id, status, created_at, updated_at) "
            "VALUES ('c1', 'Prod', 'https://x.my.salesforce.com', 'cid', 'connected', 1, 1)");
    }
    void exec(const std::string& sql) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql);
        ASSERT_TRUE(rc.ok()) << rc.error().message;
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { n = row.column_int64(0); }).ok());
        return n;
    }
    std::function<std::string()> ids() {
        return [n = 0]() mutable { return "r" + std::to_string(++n); };
    }

    TempDir dir_;
    DbHandle db_;
};

SyncRecordResult result(std::uint64_t row, const char* op, bool success, std::optional<std::string> id = {},
                        std::optional<std::string> message = {}, std::optional<std::string> code = {}) {
    return SyncRecordResult{row, op, std::move(id), success, std::move(message), std::move(code)};
}

StoredRecordResult stored(std::string id, SyncRecordResult result) {
    return {std::move(id), std::move(result), std::nullopt, std::nullopt, std::nullopt};
}

TEST_F(SyncHistoryTest, StartThenFinishWritesTheRowAndItsResultsTogether) {
    ASSERT_TRUE(insert_sync_start(db_, "s1", "c1", "Account", std::string("/tmp/a.csv"), 100).ok());
    auto running = list_sync_history(db_, std::nullopt);
    ASSERT_TRUE(running.ok());
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ((*running)[0], (SyncHistoryEntry{"s1", "c1", std::nullopt, "Account", "/tmp/a.csv", "running",
                                               0, 0, 0, 100, std::nullopt, std::nullopt}));

    std::vector<SyncRecordResult> results = {result(0, "feed_post", false, {}, "bad", "FIELD_X"),
                                             result(2, "insert", true, "001A"),
                                             result(3, "update", true, "001B")};
    ASSERT_TRUE(finish_sync_history(db_, {"s1", "partial", 1, 1, 160}, results, ids()).ok());
    auto done = list_sync_history(db_, std::nullopt);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ((*done)[0], (SyncHistoryEntry{"s1", "c1", std::nullopt, "Account", "/tmp/a.csv", "partial", 1,
                                            1, 0, 100, 160, std::nullopt}));
    EXPECT_EQ(sync_history_entry_to_json((*done)[0]).dump(),
              R"({"id":"s1","connection_id":"c1","query_id":null,"object_name":"Account",)"
              R"("source_file_path":"/tmp/a.csv","status":"partial","records_modified":1,)"
              R"("records_inserted":1,"records_deleted":0,"started_at":100,"completed_at":160,)"
              R"("error_summary":null})");

    std::vector<std::string> stored;
    auto guard = lock_db(db_);
    ASSERT_TRUE(db_query(*guard,
                         "SELECT id, sync_id, COALESCE(salesforce_id, '-'), operation, success, "
                         "COALESCE(error_code, '-'), COALESCE(error_message, '-') FROM sync_record_results "
                         "ORDER BY rowid",
                         {},
                         [&](Statement& row) {
                             std::string line;
                             for (int i = 0; i < 7; ++i)
                                 line += (i ? "|" : "") + row.column_text(i);
                             stored.push_back(line);
                         })
                    .ok());
    EXPECT_EQ(stored, (std::vector<std::string>{"r1|s1|-|feed_post|0|FIELD_X|bad", "r2|s1|001A|insert|1|-|-",
                                                "r3|s1|001B|update|1|-|-"}));
}

TEST_F(SyncHistoryTest, AStartForAnUnknownConnectionIsRefused) {
    auto started = insert_sync_start(db_, "s1", "no-such-connection", "Account", std::nullopt, 1);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, "DB_ERROR");
    EXPECT_EQ(started.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(SyncHistoryTest, AFailedResultInsertRollsBackTheWholeClosingAndLeavesTheRowRunning) {
    ASSERT_TRUE(insert_sync_start(db_, "s1", "c1", "Account", std::nullopt, 100).ok());
    exec(
        "CREATE TRIGGER refuse_second AFTER INSERT ON sync_record_results "
        "WHEN (SELECT COUNT(*) FROM sync_record_results) >= 2 BEGIN SELECT RAISE(ABORT, 'disk is full'); "
        "END");
    std::vector<SyncRecordResult> results = {result(2, "insert", true, "001A"),
                                             result(3, "insert", true, "001B")};
    auto finished = finish_sync_history(db_, {"s1", "success", 2, 0, 160}, results, ids());
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), make_app_error("DB_ERROR", "disk is full"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_record_results"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_history WHERE status = 'running' AND completed_at IS NULL"),
              1);
    // The connection is usable again: no transaction was left open.
    ASSERT_TRUE(insert_sync_start(db_, "s2", "c1", "Account", std::nullopt, 101).ok());
}

TEST_F(SyncHistoryTest, ListingIsNewestFirstAndHonoursTheLimit) {
    auto empty = list_sync_history(db_, std::nullopt);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    for (int i = 0; i < 105; ++i)
        ASSERT_TRUE(
            insert_sync_start(db_, "s" + std::to_string(i), "c1", "Account", std::nullopt, 1000 + i).ok());
    ASSERT_TRUE(insert_sync_start(db_, "same-second", "c1", "Account", std::nullopt, 1104).ok());
    struct Case {
        std::optional<std::int64_t> limit;
        size_t size;
    };
    // clang-format off
    const Case cases[] = {
        {std::nullopt, 100},
        {0, 0},
        {3, 3},
        {-1, 106},
        {1000, 106},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto rows = list_sync_history(db_, c.limit);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), c.size);
        if (c.size == 0) continue;
        EXPECT_EQ(rows->front().id, "same-second");
        for (size_t i = 1; i < rows->size(); ++i)
            EXPECT_GE((*rows)[i - 1].started_at, (*rows)[i].started_at);
    }
}

TEST_F(SyncHistoryTest, ARowThatCannotBeReadFailsTheListing) {
    exec(
        "INSERT INTO sync_history (id, connection_id, object_name, status, started_at, records_modified) "
        "VALUES ('s1', 'c1', 'Account', 'success', 5, NULL)");
    auto rows = list_sync_history(db_, std::nullopt);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().code, "DB_ERROR");
}

TEST_F(SyncHistoryTest, ARunStillRunningAtTheNextStartIsListedInterrupted) {
    ASSERT_TRUE(insert_sync_start(db_, "s1", "c1", "Account", std::nullopt, 100).ok());
    auto reopened = open_app_database(dir_.path());
    ASSERT_TRUE(reopened.ok());
    auto rows = list_sync_history(DbHandle(std::move(reopened).value()), std::nullopt);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].status, "interrupted");
    EXPECT_TRUE((*rows)[0].completed_at.has_value());
    EXPECT_EQ((*rows)[0].error_summary, "Interrupted - app closed before the sync finished");
}

TEST_F(SyncHistoryTest, ProgressReplacesRowsStoredBeforeTheAnswerAndAClosedRunKeepsItsSummary) {
    ASSERT_TRUE(insert_sync_start(db_, "s1", "c1", "Account", std::nullopt, 100).ok());
    SyncProgress sent{"s1",
                      {stored("a", result(2, "insert", false, {}, "not confirmed", kNotConfirmedCode)),
                       stored("b", result(3, "update", false, "001B", "not confirmed", kNotConfirmedCode))},
                      0,
                      0,
                      "2 records were not confirmed"};
    ASSERT_TRUE(save_sync_progress(db_, sent).ok());
    EXPECT_EQ(list_sync_history(db_, std::nullopt)->at(0).error_summary, "2 records were not confirmed");

    SyncProgress answered{
        "s1",
        {stored("a", result(2, "insert", true, "001A")), stored("b", result(3, "update", true, "001B"))},
        1,
        1,
        std::nullopt};
    ASSERT_TRUE(save_sync_progress(db_, answered).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_record_results WHERE success = 1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_record_results"), 2);
    auto open = list_sync_history(db_, std::nullopt)->at(0);
    EXPECT_EQ(open.status, "running");
    EXPECT_EQ(open.records_inserted, 1);
    EXPECT_EQ(open.records_modified, 1);
    EXPECT_EQ(open.error_summary, std::nullopt);

    SyncCompletion completion{"s1", "partial", 1, 1, 150};
    ASSERT_TRUE(close_sync_run(db_, completion, {stored("c", result(0, "note", false, {}, "bad", "X"))},
                               std::string("1 record was not confirmed"))
                    .ok());
    auto closed = list_sync_history(db_, std::nullopt)->at(0);
    EXPECT_EQ(closed.status, "partial");
    EXPECT_EQ(closed.completed_at, 150);
    EXPECT_EQ(closed.error_summary, "1 record was not confirmed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_record_results"), 3);
}

}  // namespace
}  // namespace quorvel::testing
