#include "commands/demo_seed.h"
#include "commands/families.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_paths.h"
#include "db/app_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel::demo {
namespace {

using testing::TempDir;

class DemoSeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        pools_ = dir_.path() / "pools";
    }

    std::int64_t count(const std::string& sql) {
        auto guard = lock_db(db_);
        EXPECT_TRUE(guard.ok());
        std::int64_t n = -1;
        EXPECT_TRUE(db_query(guard.value(), sql, {}, [&](Statement& s) { n = s.column_int64(0); }).ok())
            << sql;
        return n;
    }

    struct PoolRow {
        std::string id, name, table_name, source_file, columns_json, soql, connection_id, kind;
        std::int64_t row_count = 0, auto_sync = -1;
        bool synced_null = false, view_null = false;
    };
    std::vector<PoolRow> pool_rows() {
        std::vector<PoolRow> rows;
        auto guard = lock_db(db_);
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(
            db_query(
                guard.value(),
                "SELECT id, name, table_name, source_file, row_count, columns_json, soql, connection_id, "
                "auto_sync_minutes, last_synced_at IS NULL, view_json IS NULL, kind FROM data_pools "
                "ORDER BY created_at, rowid",
                {},
                [&](Statement& s) {
                    rows.push_back({s.column_text(0), s.column_text(1), s.column_text(2), s.column_text(3),
                                    s.column_text(5), s.column_text(6), s.column_text(7), s.column_text(11),
                                    s.column_int64(4), s.column_int64(8), s.column_int64(9) != 0,
                                    s.column_int64(10) != 0});
                })
                .ok());
        return rows;
    }

    TempDir dir_;
    DbHandle db_;
    std::filesystem::path pools_;
};

TEST_F(DemoSeedTest, FirstCallAddsRowAndBothPools) {
    auto answer = seed_demo_connection(db_, pools_);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    const auto& row = answer.value();
    std::vector<std::string> keys;
    for (const auto& item : row.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "instance_url", "client_id", "username",
                                              "status", "created_at", "updated_at", "last_tested",
                                              "sample_pools"}));
    EXPECT_EQ(row["sample_pools"],
              (nlohmann::ordered_json{{"made", {"Sample - Accounts", "Sample - Opportunities"}},
                                      {"failed", nlohmann::json::array()}}));
    EXPECT_EQ(row["id"], "demo");
    EXPECT_EQ(row["name"], "Sample Data");
    EXPECT_EQ(row["instance_url"], "demo://sample");
    EXPECT_EQ(row["client_id"], "");
    EXPECT_TRUE(row["username"].is_null());
    EXPECT_EQ(row["status"], "connected");
    EXPECT_EQ(row["created_at"], row["last_tested"]);

    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM connections WHERE id = 'demo' AND status = 'connected' AND client_id = '' "
            "AND username IS NULL AND last_tested IS NULL AND type = 'salesforce'"),
        1);
    auto pools = pool_rows();
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[0].name, "Sample - Accounts");
    EXPECT_EQ(pools[0].table_name, "sample___accounts");
    EXPECT_EQ(pools[0].row_count, 12);
    EXPECT_EQ(
        pools[0].columns_json,
        "[\"Id\",\"Name\",\"Industry\",\"Type\",\"AnnualRevenue\",\"NumberOfEmployees\",\"BillingCity\","
        "\"BillingState\"]");
    EXPECT_EQ(pools[0].soql, demo_pool_specs()[0].soql);
    EXPECT_EQ(pools[1].name, "Sample - Opportunities");
    EXPECT_EQ(pools[1].row_count, 12);
    EXPECT_EQ(nlohmann::json::parse(pools[1].columns_json).size(), 7u);
    for (const auto& pool : pools) {
        EXPECT_EQ(pool.source_file, "Sample data");
        EXPECT_EQ(pool.connection_id, "demo");
        EXPECT_EQ(pool.kind, "sales");
        EXPECT_EQ(pool.auto_sync, 0);
        EXPECT_TRUE(pool.synced_null);
        EXPECT_TRUE(pool.view_null);
        EXPECT_EQ(pool.id.size(), 36u);
        EXPECT_TRUE(std::filesystem::exists(pool_file_path(pools_, pool.id)));
    }

    auto db = duck::Database::open(pool_file_path(pools_, pools[0].id).string());
    ASSERT_TRUE(db.ok());
    auto conn = duck::Connection::connect(db.value());
    ASSERT_TRUE(conn.ok());
    auto first = conn->query(
        "SELECT Id, Name, Industry, Type, CAST(AnnualRevenue AS BIGINT), "
        "CAST(NumberOfEmployees AS BIGINT), BillingCity, BillingState FROM sample___accounts "
        "WHERE Id = '001DEMOACC000001'");
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ(first->row_count(), 1u);
    std::vector<std::string> cells;
    for (std::uint64_t c = 0; c < 8; ++c)
        cells.push_back(first->text(c, 0).value_or("NULL"));
    EXPECT_EQ(cells,
              (std::vector<std::string>{"001DEMOACC000001", "Northwind Traders", "Retail",
                                        "Customer - Direct", "4200000", "120", "Manchester", "England"}));
}

TEST_F(DemoSeedTest, SecondCallKeepsRowAndAddsNoPool) {
    ASSERT_TRUE(seed_demo_connection(db_, pools_).ok());
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(
            db_execute(guard.value(), "UPDATE connections SET created_at = 5 WHERE id = 'demo'").ok());
    }
    auto again = seed_demo_connection(db_, pools_);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value()["id"], "demo");
    EXPECT_GT(again.value()["created_at"].get<std::int64_t>(), 5);
    EXPECT_EQ(again.value()["last_tested"], again.value()["created_at"]);
    EXPECT_EQ(count("SELECT created_at FROM connections WHERE id = 'demo'"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE last_tested IS NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 2);
    EXPECT_EQ(again.value()["sample_pools"], (nlohmann::ordered_json{{"made", nlohmann::json::array()},
                                                                     {"failed", nlohmann::json::array()}}));
}

TEST_F(DemoSeedTest, AReseedNeverBringsBackAPoolTheUserRemoved) {
    ASSERT_TRUE(seed_demo_connection(db_, pools_).ok());
    const std::string removed = pool_rows()[0].id;
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(guard.value(), "DELETE FROM data_pools WHERE id = ?1", {removed}).ok());
    }
    std::filesystem::remove(pool_file_path(pools_, removed));
    for (int call = 0; call < 2; ++call) {
        auto again = seed_demo_connection(db_, pools_);
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_TRUE(again.value()["sample_pools"]["made"].empty());
    }
    auto pools = pool_rows();
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].name, "Sample - Opportunities");
}

TEST_F(DemoSeedTest, FailedPoolIsReportedAndBuiltByALaterCall) {
    PoolWriter failing_accounts = [](const std::filesystem::path& path, std::string_view name,
                                     std::vector<std::string> columns,
                                     PoolRows rows) -> Result<BuiltPoolTable> {
        if (name == "Sample - Accounts")
            return make_app_error(codes::kDb, "failed to create table: disk full");
        return materialise_pool_table(path, name, std::move(columns), std::move(rows));
    };
    ::testing::internal::CaptureStderr();
    auto half = seed_demo_connection(db_, pools_, failing_accounts);
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    // The connection and one pool were made: the answer says so, and names the pool that was not.
    ASSERT_TRUE(half.ok()) << half.error().message;
    EXPECT_EQ(half.value()["id"], "demo");
    EXPECT_EQ(half.value()["sample_pools"],
              (nlohmann::ordered_json{
                  {"made", {"Sample - Opportunities"}},
                  {"failed",
                   {{{"name", "Sample - Accounts"}, {"message", "failed to create table: disk full"}}}}}));
    EXPECT_NE(
        stderr_text.find("demo pool seed 'Sample - Accounts' failed: failed to create table: disk full\n"),
        std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE id = 'demo'"), 1);
    auto pools = pool_rows();
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].name, "Sample - Opportunities");

    auto retried = seed_demo_connection(db_, pools_);
    ASSERT_TRUE(retried.ok()) << retried.error().message;
    EXPECT_EQ(retried.value()["sample_pools"]["made"], nlohmann::json({"Sample - Accounts"}));
    EXPECT_TRUE(retried.value()["sample_pools"]["failed"].empty());
    pools = pool_rows();
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[1].name, "Sample - Accounts");
    // Only the two registered pools have files.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pools_))
        files += entry.path().extension() == ".duckdb";
    EXPECT_EQ(files, 2u);
}

TEST_F(DemoSeedTest, ASeedThatBuildsNoPoolTakesTheRowOutAndCanBeTriedAgain) {
    const PoolWriter full_disk = [](const std::filesystem::path&, std::string_view, std::vector<std::string>,
                                    PoolRows) -> Result<BuiltPoolTable> {
        return make_app_error(codes::kDb, "failed to create table: disk full");
    };
    const struct {
        const char* what;
        Result<std::filesystem::path> pools;
        PoolWriter writer;
        std::string message;
    } cases[] = {
        {"unresolved pools folder",
         make_app_error(codes::kIo, "app data dir unavailable: none"),
         {},
         "app data dir unavailable: none"},
        {"every pool write fails", pools_, full_disk, "failed to create table: disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        auto answer = seed_demo_connection(db_, c.pools, c.writer);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, "The sample data could not be loaded: Sample - Accounts: " +
                                              c.message + "; Sample - Opportunities: " + c.message);
        EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE id = 'demo'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_config WHERE key = 'demo.sample_pools_owed'"), 0);

        auto later = seed_demo_connection(db_, pools_);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later.value()["sample_pools"]["made"].size(), 2u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE id = 'demo'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 2);

        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(guard.value(), "DELETE FROM data_pools").ok());
        ASSERT_TRUE(db_execute(guard.value(), "DELETE FROM connections").ok());
    }
}

TEST_F(DemoSeedTest, AKeptRowWhosePoolsFailAgainStaysWithTheFailuresReported) {
    ASSERT_TRUE(seed_demo_connection(db_, pools_).ok());
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(guard.value(),
                               "INSERT INTO app_config (key, value) VALUES "
                               "('demo.sample_pools_owed', '[\"Sample - Accounts\"]')")
                        .ok());
        ASSERT_TRUE(
            db_execute(guard.value(), "DELETE FROM data_pools WHERE name = 'Sample - Accounts'").ok());
    }
    Result<std::filesystem::path> no_folder = make_app_error(codes::kIo, "app data dir unavailable: none");
    ::testing::internal::CaptureStderr();
    auto answer = seed_demo_connection(db_, no_folder);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value()["sample_pools"]["failed"].size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE id = 'demo'"), 1);
}

TEST_F(DemoSeedTest, ReseedAfterDeleteMakesNewPools) {
    ASSERT_TRUE(seed_demo_connection(db_, pools_).ok());
    auto before = pool_rows();
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(guard.value(), "DELETE FROM data_pools WHERE connection_id = 'demo'").ok());
        ASSERT_TRUE(db_execute(guard.value(), "DELETE FROM connections WHERE id = 'demo'").ok());
    }
    ASSERT_TRUE(seed_demo_connection(db_, pools_).ok());
    auto after = pool_rows();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0].id, before[0].id);
    EXPECT_NE(after[1].id, before[1].id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 1);
}

TEST_F(DemoSeedTest, PoisonedLockFailsBeforeAnyInsert) {
    try {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(db_.poisoned());
    auto answer = seed_demo_connection(db_, pools_);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), make_app_error(codes::kDb, "DB lock poisoned"));
}

TEST(DemoCommandsTest, SeedIsRegistered) {
    CommandRegistry registry;
    register_demo_commands(registry);
    const CommandSpec* spec = registry.find("seed_demo_connection");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->mode, CommandMode::Async);
    ASSERT_EQ(spec->params.size(), 1u);
    EXPECT_EQ(spec->params[0].key, "db");
    EXPECT_EQ(spec->params[0].kind, ParamSpec::Kind::State);
}

}  // namespace
}  // namespace quorvel::demo
