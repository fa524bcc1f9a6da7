// A migrated application database in a data folder of its own (QUORVEL_DATA_DIR points there while
// the test runs), with its pools folder and the commands run over it.
#pragma once

#include "core/db_handle.h"
#include "db/app_database.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

class DashboardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("QUORVEL_DATA_DIR")) saved_env_ = old;
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        pools_ = dir_.path() / "pools";
        std::filesystem::create_directories(pools_);
        runner_ = std::make_unique<CommandRunner>(db_);
    }
    void TearDown() override {
        if (saved_env_)
            setenv("QUORVEL_DATA_DIR", saved_env_->c_str(), 1);
        else
            unsetenv("QUORVEL_DATA_DIR");
    }

    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql, params);
        ASSERT_TRUE(rc.ok()) << rc.error().message << " in " << sql;
    }
    // The first column of the first row as text; "<none>" without a row.
    std::string text(const std::string& sql) {
        std::string out = "<none>";
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) {
                        out = row.column_text(0);
                        return false;
                    }).ok());
        return out;
    }
    void insert_pool(const std::string& id, std::int64_t created_at = 1700000000,
                     const std::string& kind = "sales") {
        exec(
            "INSERT INTO data_pools (id, name, table_name, created_at, kind) VALUES (?1, 'Pool ' || ?1, 't', "
            "?2, ?3)",
            {SqlValue(id), SqlValue(created_at), SqlValue(kind)});
    }
    void store_raw(const std::string& config_json, std::int64_t updated_at = 5) {
        exec(
            "INSERT INTO dashboard_config (id, config_json, updated_at) VALUES (1, ?1, ?2) ON CONFLICT(id) "
            "DO "
            "UPDATE SET config_json = ?1, updated_at = ?2",
            {SqlValue(config_json), SqlValue(updated_at)});
    }
    std::string stored() { return text("SELECT config_json FROM dashboard_config WHERE id = 1"); }
    std::string updated_at() { return text("SELECT updated_at FROM dashboard_config WHERE id = 1"); }

    TempDir dir_;
    std::optional<std::string> saved_env_;
    DbHandle db_;
    std::filesystem::path pools_;
    std::unique_ptr<CommandRunner> runner_;
};

}  // namespace quorvel::testing
