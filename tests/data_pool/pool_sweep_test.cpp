// The start-up sweep of the pools folder: which names are leftovers, what only the register's notes let
// it remove, a register that proves nothing, what this process's own work keeps, and the row re-checked
// under the pool's lock.
#include "data_pool/pool_sweep.h"
#include "data_pool/pool_lock.h"
#include "db/app_database.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class PoolSweepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = std::make_shared<DbHandle>(std::move(conn).value());
        fs::create_directories(pools_);
    }
    void insert(const std::string& id) {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO data_pools (id, name, table_name, row_count, columns_json, "
                               "created_at) VALUES (?1, 'P', 't', 0, '[]', 1)",
                               {SqlValue(id)})
                        .ok());
    }
    void note(const std::string& id, const std::string& state) {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO pool_file_notes (pool_id, state, noted_at) VALUES (?1, ?2, 1)",
                               {SqlValue(id), SqlValue(state)})
                        .ok());
    }
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        auto guard = lock_db(*db_);
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(
            db_query(*guard, "SELECT pool_id FROM pool_file_notes ORDER BY pool_id", {}, [&](Statement& row) {
                out.push_back(row.column_text(0));
            }).ok());
        return out;
    }
    // A file from before the start.
    void old_file(const std::string& name) {
        write_file(pools_ / name, "x");
        fs::last_write_time(pools_ / name, started_ - std::chrono::seconds(10));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(pools_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempDir dir_;
    fs::path pools_ = dir_ / "pools";
    std::shared_ptr<DbHandle> db_;
    fs::file_time_type started_ = fs::file_time_type::clock::now();
};

TEST_F(PoolSweepTest, RemovesOnlyWhatTheRegisterSaysIsItsOwnAndKeepsTheRest) {
    insert("kept-1");
    note("gone-2", "creating");
    note("dropped-3", "deleted");
    note("kept-1", "creating");     // a note whose creation did finish
    note("vanished-5", "deleted");  // a note whose files are already gone
    // clang-format off
    for (const char* name : {
             "kept-1.duckdb", "kept-1.duckdb.wal",          // a pool with its row
             "gone-2.duckdb", "gone-2.duckdb.wal",          // a creation killed before its row went in
             "dropped-3.duckdb",                            // a delete killed before its file went
             "orphan-4.duckdb", "orphan-4.duckdb.wal",      // no row, and the register says nothing of it
             "kept-1.build-0a1b2c3d4e5f.duckdb",            // a rebuild killed before its swap
             "kept-1.build-0a1b2c3d4e5f.duckdb.wal",
             "notes.txt", "odd name.duckdb", "x.build-XYZ.duckdb"})  // not the app's names: left alone
        old_file(name);
    // clang-format on
    fs::create_directories(pools_ / "kept-1.duckdb.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp");
    write_file(pools_ / "kept-1.duckdb.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp" / "spill.bin", "x");
    fs::last_write_time(pools_ / "kept-1.duckdb.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp",
                        started_ - std::chrono::seconds(10));
    // This process's own work: written after the start.
    note("new-3", "creating");
    write_file(pools_ / "new-3.duckdb", "x");
    write_file(pools_ / "kept-1.build-ffffffffffff.duckdb", "x");
    fs::last_write_time(pools_ / "new-3.duckdb", started_ + std::chrono::seconds(1));
    fs::last_write_time(pools_ / "kept-1.build-ffffffffffff.duckdb", started_ + std::chrono::seconds(1));

    auto swept = sweep_pool_leftovers(*db_, pools_, started_);
    ASSERT_TRUE(swept.ok()) << swept.error().message;
    std::sort(swept->removed.begin(), swept->removed.end());
    std::sort(swept->kept.begin(), swept->kept.end());
    EXPECT_EQ(swept->removed, (std::vector<std::string>{
                                  "dropped-3.duckdb", "gone-2.duckdb", "gone-2.duckdb.wal",
                                  "kept-1.build-0a1b2c3d4e5f.duckdb", "kept-1.build-0a1b2c3d4e5f.duckdb.wal",
                                  "kept-1.duckdb.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp"}));
    EXPECT_EQ(swept->kept, (std::vector<std::string>{"orphan-4.duckdb", "orphan-4.duckdb.wal"}));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"kept-1.build-ffffffffffff.duckdb", "kept-1.duckdb",
                                        "kept-1.duckdb.wal", "new-3.duckdb", "notes.txt", "odd name.duckdb",
                                        "orphan-4.duckdb", "orphan-4.duckdb.wal", "x.build-XYZ.duckdb"}));
    // Only the note of the creation still under way is left.
    EXPECT_EQ(notes(), std::vector<std::string>{"new-3"});

    // No folder yet: nothing to do.
    auto none = sweep_pool_leftovers(*db_, dir_ / "missing", started_);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->removed.empty());
}

TEST_F(PoolSweepTest, ARegisterThatProvesNothingRemovesNothing) {
    // quorvel.db lost, truncated to nothing or new: no row, no note, beside a folder of pools.
    for (const char* name :
         {"a-1.duckdb", "b-2.duckdb", "b-2.duckdb.wal", "c-3.duckdb", "a-1.build-0a1b2c3d4e5f.duckdb"})
        old_file(name);
    fs::create_directories(pools_ / "query.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp");
    fs::last_write_time(pools_ / "query.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp",
                        started_ - std::chrono::seconds(10));
    const auto before = names();

    auto swept = sweep_pool_leftovers(*db_, pools_, started_);
    ASSERT_TRUE(swept.ok()) << swept.error().message;
    EXPECT_TRUE(swept->removed.empty());
    std::sort(swept->kept.begin(), swept->kept.end());
    EXPECT_EQ(swept->kept,
              (std::vector<std::string>{"a-1.duckdb", "b-2.duckdb", "b-2.duckdb.wal", "c-3.duckdb"}));
    EXPECT_EQ(names(), before);
}

TEST_F(PoolSweepTest, APoolWhoseCreationHoldsItsLockIsCheckedAgainOnceTheRowIsIn) {
    old_file("late-1.duckdb");
    note("late-1", "creating");
    std::atomic<bool> swept{false};
    std::optional<PoolLock> creating(lock_pool("late-1"));
    std::thread sweeping([&] {
        auto removed = sweep_pool_leftovers(*db_, pools_, started_);
        EXPECT_TRUE(removed.ok());
        EXPECT_TRUE(removed.ok() && removed->removed.empty());
        swept = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(swept.load());  // waits for the creation
    insert("late-1");
    creating.reset();
    sweeping.join();
    EXPECT_TRUE(fs::exists(pools_ / "late-1.duckdb"));
    EXPECT_TRUE(notes().empty());
}

TEST_F(PoolSweepTest, AnUnreadableRegisterRemovesNothing) {
    old_file("gone-2.duckdb");
    note("gone-2", "creating");
    {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(db_execute(*guard, "DROP TABLE data_pools").ok());
    }
    auto removed = sweep_pool_leftovers(*db_, pools_, started_);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, codes::kDb);
    EXPECT_TRUE(fs::exists(pools_ / "gone-2.duckdb"));
}

// A creation notes its pool in the register from before the first write of the file until its row is in:
// a trigger records what the notes say at the moment the row goes in, or makes that insert fail.
class PoolCreationNoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        runner_ = std::make_unique<testing::CommandRunner>(db_);
        run("CREATE TABLE seen (pool_id TEXT, state TEXT)");
        run("CREATE TRIGGER record_notes BEFORE INSERT ON data_pools BEGIN INSERT INTO seen SELECT pool_id, "
            "state FROM pool_file_notes WHERE pool_id = NEW.id; END");
        write_file(dir_ / "deals.csv", "Name,Amount\nAcme,5\n");
    }
    void TearDown() override { unsetenv("QUORVEL_DATA_DIR"); }
    void run(const std::string& sql) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(*guard, sql).ok()) << sql;
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { n = row.column_int64(0); }).ok());
        return n;
    }
    // Each way a pool is created, with its arguments.
    std::vector<std::pair<std::string, Json>> creations() const {
        return {{"create_data_pool", {{"name", "From a file"}, {"filePath", (dir_ / "deals.csv").string()}}},
                {"create_data_pool_from_results",
                 {{"name", "From results"},
                  {"columns", {"Name"}},
                  {"rows", {{"Acme"}}},
                  {"soql", nullptr},
                  {"connectionId", nullptr}}}};
    }
    size_t pool_files() const {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(dir_ / "pools", ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    testing::TempDir dir_;
    DbHandle db_;
    std::unique_ptr<testing::CommandRunner> runner_;
};

TEST_F(PoolCreationNoteTest, NotedUntilTheRowIsInAndClearedWhenTheCreationFails) {
    for (const auto& [command, args] : creations()) {
        run("DELETE FROM seen");
        auto created = runner_->call(command, args);
        ASSERT_TRUE(created.ok()) << command << ": " << created.error().message;
        const std::string id = (*created)["id"];
        EXPECT_EQ(count("SELECT COUNT(*) FROM seen WHERE pool_id = '" + id + "' AND state = 'creating'"), 1)
            << command;
        EXPECT_EQ(count("SELECT COUNT(*) FROM pool_file_notes"), 0) << command;
    }
    run("CREATE TRIGGER refuse_rows BEFORE INSERT ON data_pools BEGIN SELECT RAISE(ABORT, 'disk I/O error'); "
        "END");
    const size_t files = pool_files();
    for (const auto& [command, args] : creations()) {
        auto refused = runner_->call(command, args);
        ASSERT_FALSE(refused.ok()) << command;
        EXPECT_EQ(count("SELECT COUNT(*) FROM pool_file_notes"), 0) << command;
        EXPECT_EQ(pool_files(), files) << command;
    }
}

}  // namespace
}  // namespace quorvel
