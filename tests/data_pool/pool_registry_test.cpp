// The data_pools register on a migrated database: the page's row form, renames and intervals, and the
// delete with its chat threads, dashboard hook, files and per-pool lock.
#include "data_pool/pool_registry.h"
#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"
#include "db/app_database.h"
#include "lib/dispatcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::write_file;

class PoolRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = std::make_shared<DbHandle>(std::move(conn).value());
        std::filesystem::create_directories(pools_);
        env_.pools_dir = [this]() -> Result<std::filesystem::path> { return pools_; };
        env_.prune_dashboard_pools = [this](sqlite3*, const std::vector<std::string>& ids) {
            pruned_.push_back(ids);
            return make_app_error(codes::kDb, "no dashboard");  // ignored by the delete
        };
    }

    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql, params);
        ASSERT_TRUE(rc.ok()) << rc.error().message << " in " << sql;
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        auto guard = lock_db(*db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { n = row.column_int64(0); }).ok());
        return n;
    }
    std::string text(const std::string& sql) {
        std::string out;
        auto guard = lock_db(*db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { out = row.column_text(0); }).ok());
        return out;
    }

    struct Pool {
        std::string id;
        std::int64_t created_at = 1700000000;
        std::string columns_json = "[]";
        SqlValue connection_id = SqlNull{};
        SqlValue soql = SqlNull{};
        SqlValue view_json = SqlNull{};
        std::string kind = "sales";
    };
    void insert(const Pool& p) {
        exec(
            "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
            "connection_id, soql, view_json, kind) VALUES (?1, 'Pool ' || ?1, 't', NULL, 3, ?2, ?3, ?4, ?5, "
            "?6, ?7)",
            {SqlValue(p.id), SqlValue(p.columns_json), SqlValue(p.created_at), p.connection_id, p.soql,
             p.view_json, SqlValue(p.kind)});
    }
    void thread(const std::string& id, SqlValue pool_ids) {
        exec(
            "INSERT INTO chat_threads (id, kind, title, pool_ids, created_at, updated_at) VALUES (?1, "
            "'assistant', 't', ?2, 1, 1)",
            {SqlValue(id), std::move(pool_ids)});
        exec(
            "INSERT INTO chat_messages (id, thread_id, role, kind, payload, created_at) VALUES (?1, ?1, "
            "'user', 'text', '{}', 1)",
            {SqlValue(id)});
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        auto rows = list_data_pools(*db_);
        EXPECT_TRUE(rows.ok()) << rows.error().message;
        if (rows.ok())
            for (const auto& row : *rows)
                ids.push_back(row.id);
        return ids;
    }

    TempDir dir_;
    std::filesystem::path pools_ = dir_ / "pools";
    std::shared_ptr<DbHandle> db_;
    PoolDeleteEnv env_;
    std::vector<std::vector<std::string>> pruned_;
};

TEST_F(PoolRegistryTest, ColumnsJsonIsAnArrayOfTextsOrNothing) {
    // clang-format off
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"not json",        {}},
        {"[1,2]",           {}},
        {"[\"a\"] x",       {}},
        {"{\"a\":\"b\"}",   {}},
        {" [\"a\",\"b\"] ", {"a", "b"}},
        {"[]",              {}},
        {"[\"Account.Name\",\"Id\"]", {"Account.Name", "Id"}},
    };
    // clang-format on
    for (const auto& [stored, columns] : cases)
        EXPECT_EQ(parse_pool_columns(stored), columns) << stored;

    insert({.id = "bad", .columns_json = "[1,2]"});
    auto rows = list_data_pools(*db_);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE((*rows)[0].columns.empty());
}

TEST_F(PoolRegistryTest, ListsSalesPoolsNewestFirstInThePageForm) {
    insert({.id = "old", .created_at = 100, .columns_json = "[\"Name\"]"});
    insert({.id = "view", .created_at = 300, .connection_id = SqlValue("c1"), .view_json = SqlValue("{}")});
    insert({.id = "soql-only", .created_at = 200, .soql = SqlValue("SELECT Id FROM Account")});
    insert(
        {.id = "query", .created_at = 250, .connection_id = SqlValue("c1"), .soql = SqlValue("SELECT Id")});
    insert({.id = "admin", .created_at = 999, .connection_id = SqlValue("c1"), .kind = "admin"});
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"view", "query", "soql-only", "old"}));

    auto rows = list_data_pools(*db_).value();
    // clang-format off
    EXPECT_TRUE(rows[0].syncable);   // connection and view, no query
    EXPECT_TRUE(rows[1].syncable);   // connection and query
    EXPECT_FALSE(rows[2].syncable);  // a query without a connection
    EXPECT_FALSE(rows[3].syncable);  // made from a file
    // clang-format on
    EXPECT_EQ(data_pool_row_to_json(rows[3]).dump(),
              R"({"id":"old","name":"Pool old","table_name":"t","source_file":null,"row_count":3,)"
              R"("columns":["Name"],"created_at":100,"syncable":false,"last_synced_at":null,)"
              R"("auto_sync_minutes":0})");
}

TEST_F(PoolRegistryTest, RenameTrimsAndRefusesAnEmptyName) {
    insert({.id = "p1"});
    ASSERT_TRUE(rename_data_pool(*db_, "p1", "  Q3 pipeline \u00a0").ok());
    EXPECT_EQ(text("SELECT name FROM data_pools"), "Q3 pipeline");
    auto empty = rename_data_pool(*db_, "p1", "   ");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), make_app_error(codes::kValidation, "a data pool needs a name"));
    EXPECT_EQ(text("SELECT name FROM data_pools"), "Q3 pipeline");
    for (const std::string& name : {std::string("Q3\xE2\x81\xA7"), std::string(300, 'p')}) {
        auto refused = rename_data_pool(*db_, "p1", name);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message.rfind("Data pool name ", 0), 0u) << refused.error().message;
    }
    auto nobody = rename_data_pool(*db_, "nobody", "x");
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error(), make_app_error(codes::kNotFound,
                                             "Data pool 'nobody' was not found: it may have been deleted."));
    EXPECT_EQ(text("SELECT name FROM data_pools"), "Q3 pipeline");
}

TEST_F(PoolRegistryTest, AutoSyncTakesAStatedRangeOnPoolsThatCanSyncAndOffOnAny) {
    insert({.id = "p1", .connection_id = SqlValue("c1"), .soql = SqlValue("SELECT Id FROM Account")});
    insert({.id = "file"});
    insert({.id = "soql-only", .soql = SqlValue("SELECT Id FROM Account")});
    auto minutes_of = [&](const std::string& id) {
        return count("SELECT auto_sync_minutes FROM data_pools WHERE id = '" + id + "'");
    };
    for (std::int64_t given : {1440, 5, 10080, 0}) {
        ASSERT_TRUE(set_data_pool_auto_sync(*db_, "p1", given).ok()) << given;
        EXPECT_EQ(minutes_of("p1"), given);
    }
    for (std::int64_t given :
         {std::int64_t{-10}, std::int64_t{1}, std::int64_t{4}, std::int64_t{10081}, std::int64_t{1} << 40}) {
        auto refused = set_data_pool_auto_sync(*db_, "p1", given);
        ASSERT_FALSE(refused.ok()) << given;
        EXPECT_EQ(refused.error(),
                  make_app_error_owned(codes::kValidation,
                                       "Auto-sync runs every 5 to 10080 minutes (a week), or is off at 0: " +
                                           std::to_string(given) + " is outside that"));
    }
    EXPECT_EQ(minutes_of("p1"), 0);
    // A pool with nothing to fetch again takes no interval, but may always be turned off.
    for (const char* id : {"file", "soql-only"}) {
        auto refused = set_data_pool_auto_sync(*db_, id, 60);
        ASSERT_FALSE(refused.ok()) << id;
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
        EXPECT_NE(refused.error().message.find("cannot sync automatically"), std::string::npos);
        EXPECT_TRUE(set_data_pool_auto_sync(*db_, id, 0).ok());
        EXPECT_EQ(minutes_of(id), 0);
    }
    EXPECT_EQ(set_data_pool_auto_sync(*db_, "file", 60).error().message,
              "Data pool 'Pool file' cannot sync automatically: it was not made from a Salesforce query or "
              "view, so there is nothing to fetch again");
    EXPECT_EQ(set_data_pool_auto_sync(*db_, "nobody", 0).error().code, "NOT_FOUND");

    // A fractional or out-of-range interval never reaches the command.
    CommandRegistry registry;
    register_all_commands(registry);
    AppHandle app;
    app.states = std::make_shared<StateRegistry>();
    app.states->manage(db_);
    for (Json minutes : {Json(2.5), Json(18446744073709551615ull), Json("5")}) {
        CommandCall call;
        call.name = "set_data_pool_auto_sync";
        call.arguments = Json{{"poolId", "p1"}, {"minutes", minutes}};
        call.app = app;
        EXPECT_FALSE(decode_command_params(*registry.find("set_data_pool_auto_sync"), call).context)
            << minutes.dump();
    }
}

TEST_F(PoolRegistryTest, DeleteTakesThreadsHoldingTheIdAsAnElementAndTheFiles) {
    const std::string id = "a";  // short enough that a text search would hit nearly every thread
    insert({.id = id});
    insert({.id = "b"});
    thread("alone", SqlValue("[\"a\"]"));
    thread("beside", SqlValue("[\"b\", \"a\"]"));
    thread("others", SqlValue("[\"b\",\"cab\"]"));
    thread("upper", SqlValue("[\"A\"]"));
    thread("number", SqlValue("[1]"));
    thread("object", SqlValue("{\"x\":\"a\"}"));
    thread("malformed", SqlValue("[\"a\""));
    thread("null", SqlNull{});
    thread("empty", SqlValue("[]"));
    write_file(pools_ / "a.duckdb", "x");
    write_file(pools_ / "a.duckdb.wal", "x");
    write_file(pools_ / "b.duckdb", "x");

    ASSERT_TRUE(delete_data_pool(env_, *db_, id).ok());
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"b"});
    std::vector<std::string> kept;
    {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(db_query(*guard, "SELECT id FROM chat_threads ORDER BY id", {}, [&](Statement& row) {
                        kept.push_back(row.column_text(0));
                    }).ok());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"empty", "malformed", "null", "number", "object", "others",
                                              "upper"}));
    EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 7);  // the deleted threads' messages went too
    EXPECT_FALSE(std::filesystem::exists(pools_ / "a.duckdb"));
    EXPECT_FALSE(std::filesystem::exists(pools_ / "a.duckdb.wal"));
    EXPECT_TRUE(std::filesystem::exists(pools_ / "b.duckdb"));
    EXPECT_EQ(pruned_, std::vector<std::vector<std::string>>{{"a"}});

    // Nothing left to delete still succeeds: no row, no file.
    EXPECT_TRUE(delete_data_pool(env_, *db_, id).ok());
    EXPECT_TRUE(delete_data_pool(env_, *db_, "7d3f0c4e-unknown").ok());
}

TEST_F(PoolRegistryTest, ADeleteWhoseFileStaysFailsAndKeepsThePool) {
    insert({.id = "a"});
    thread("alone", SqlValue("[\"a\"]"));
    // Something the delete cannot remove stands at the pool file's path (root ignores a read-only
    // folder, not a folder that holds a file).
    std::filesystem::create_directories(pools_ / "a.duckdb");
    write_file(pools_ / "a.duckdb" / "inside", "x");
    auto refused = delete_data_pool(env_, *db_, "a");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, codes::kIo);
    EXPECT_TRUE(refused.error().message.starts_with("failed to delete pool file: a.duckdb: "))
        << refused.error().message;
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
    EXPECT_EQ(count("SELECT count(*) FROM chat_threads"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);

    // An unresolvable pools folder also leaves everything in place.
    env_.pools_dir = []() -> Result<std::filesystem::path> {
        return make_app_error(codes::kIo, "app data dir unavailable: no home");
    };
    auto unresolved = delete_data_pool(env_, *db_, "a");
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error().message, "app data dir unavailable: no home");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
}

TEST_F(PoolRegistryTest, BadIdsAreRefusedBeforeAnythingRuns) {
    insert({.id = "b"});
    thread("t", SqlValue("[\"../b\"]"));
    write_file(dir_ / "b.duckdb", "outside");
    for (const std::string& bad : std::vector<std::string>{"", "../b", "a/b", "b.duckdb", "C:b", "b_1",
                                                           "b\\c", "é", std::string("b\0", 2)}) {
        auto refused = delete_data_pool(env_, *db_, bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error(), make_app_error_owned(codes::kValidation, "invalid pool id '" + bad + "'"));
        EXPECT_FALSE(pool_file_for_id(AppHandle{}, bad).ok());
    }
    EXPECT_EQ(count("SELECT count(*) FROM data_pools"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM chat_threads"), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "b.duckdb"));
    EXPECT_TRUE(pruned_.empty());
    EXPECT_TRUE(check_pool_id("6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c").ok());
}

TEST_F(PoolRegistryTest, DeleteWaitsForTheBuildHoldingThePool) {
    insert({.id = "p1"});
    std::atomic<bool> done{false};
    PoolLock build = lock_pools({"p1", "p2", "p1"});
    std::thread deleting([&] {
        EXPECT_TRUE(delete_data_pool(env_, *db_, "p1").ok());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(count("SELECT count(*) FROM data_pools"), 1);
    build = PoolLock();
    deleting.join();
    EXPECT_EQ(count("SELECT count(*) FROM data_pools"), 0);
    PoolLock again = lock_pool("p1");  // released by the delete
}

}  // namespace
}  // namespace quorvel
