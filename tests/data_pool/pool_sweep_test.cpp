// The start-up sweep of the pools folder: which names are leftovers, what this process's own work keeps,
// and the row re-checked under the pool's lock.
#include "data_pool/pool_sweep.h"
#include "data_pool/pool_lock.h"
#include "db/app_database.h"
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

TEST_F(PoolSweepTest, RemovesWhatNoRowNamesAndNoRunningWorkOwns) {
    insert("kept-1");
    // clang-format off
    for (const char* name : {
             "kept-1.duckdb", "kept-1.duckdb.wal",          // a pool with its row
             "gone-2.duckdb", "gone-2.duckdb.wal",          // a creation killed before its row went in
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
    write_file(pools_ / "new-3.duckdb", "x");
    write_file(pools_ / "kept-1.build-ffffffffffff.duckdb", "x");
    fs::last_write_time(pools_ / "new-3.duckdb", started_ + std::chrono::seconds(1));
    fs::last_write_time(pools_ / "kept-1.build-ffffffffffff.duckdb", started_ + std::chrono::seconds(1));

    auto removed = sweep_pool_leftovers(*db_, pools_, started_);
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    std::sort(removed->begin(), removed->end());
    EXPECT_EQ(*removed, (std::vector<std::string>{"gone-2.duckdb", "gone-2.duckdb.wal",
                                                  "kept-1.build-0a1b2c3d4e5f.duckdb",
                                                  "kept-1.build-0a1b2c3d4e5f.duckdb.wal",
                                                  "kept-1.duckdb.6f1c2a3b-0d4e-4f5a-8b6c-7d8e9f0a1b2c.tmp"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"kept-1.build-ffffffffffff.duckdb", "kept-1.duckdb",
                                                 "kept-1.duckdb.wal", "new-3.duckdb", "notes.txt",
                                                 "odd name.duckdb", "x.build-XYZ.duckdb"}));

    // No folder yet: nothing to do.
    auto none = sweep_pool_leftovers(*db_, dir_ / "missing", started_);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(PoolSweepTest, APoolWhoseCreationHoldsItsLockIsCheckedAgainOnceTheRowIsIn) {
    old_file("late-1.duckdb");
    std::atomic<bool> swept{false};
    std::optional<PoolLock> creating(lock_pool("late-1"));
    std::thread sweeping([&] {
        auto removed = sweep_pool_leftovers(*db_, pools_, started_);
        EXPECT_TRUE(removed.ok());
        EXPECT_TRUE(removed.ok() && removed->empty());
        swept = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(swept.load());  // waits for the creation
    insert("late-1");
    creating.reset();
    sweeping.join();
    EXPECT_TRUE(fs::exists(pools_ / "late-1.duckdb"));
}

TEST_F(PoolSweepTest, AnUnreadableRegisterRemovesNothing) {
    old_file("gone-2.duckdb");
    {
        auto guard = lock_db(*db_);
        ASSERT_TRUE(db_execute(*guard, "DROP TABLE data_pools").ok());
    }
    auto removed = sweep_pool_leftovers(*db_, pools_, started_);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, codes::kDb);
    EXPECT_TRUE(fs::exists(pools_ / "gone-2.duckdb"));
}

}  // namespace
}  // namespace quorvel
