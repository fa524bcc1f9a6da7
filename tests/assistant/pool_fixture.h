// A pools folder with one small opportunities pool and a migrated application database that lists it.
#pragma once

#include "core/db_handle.h"
#include "data_pool/duckdb.h"
#include "db/app_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvel::testing {

// Prepares the data that the pool tests query: a DuckDB file with one table of three deals, and a
// row in the application database that lists it as pool p1. SetUp writes the pool through local
// objects, so they are closed before a test opens or reads the file. Tests then pass pools_ and
// "p1" to the code under test, or give db_ to a command runner.
class PoolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(pools_);
        auto duck_db = duck::Database::open((pools_ / "p1.duckdb").string());
        ASSERT_TRUE(duck_db.ok());
        auto conn = duck::Connection::connect(*duck_db);
        ASSERT_TRUE(
            conn->execute("CREATE TABLE \"Opportunity\" (\"Name\" VARCHAR, \"StageName\" VARCHAR, "
                          "\"Amount\" DOUBLE, \"CloseDate\" VARCHAR);"
                          "INSERT INTO \"Opportunity\" VALUES ('Acme', 'Closed Won', 500, '2026-01-05'),"
                          "('Globex', 'Prospecting', 300, '2026-02-10'), ('Initech', 'Closed Lost', 100, "
                          "'2026-03-15');")
                .ok());
        auto app_db = open_app_database(dir_.path());
        ASSERT_TRUE(app_db.ok()) << app_db.error().message;
        db_ = DbHandle(std::move(app_db).value());
        // The guard is local, so the lock is released when SetUp returns and commands can take it.
        auto guard = lock_db(db_);
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO data_pools (id, name, table_name, created_at) VALUES "
                               "('p1', 'Pipeline', 'Opportunity', 1)")
                        .ok());
    }

    std::string pool_bytes() { return read_file(pools_ / "p1.duckdb"); }

    TempDir dir_;
    // Built from dir_, so it has to stay declared after it.
    std::filesystem::path pools_ = dir_ / "pools";
    DbHandle db_;
};

// Returns Acme with 500 and Globex with 300; the limit leaves out Initech with 100. Tests compare
// against these rows, so the query and the inserted data must change together.
inline const char* const kTopDealsSql =
    "SELECT \"Name\", \"Amount\" FROM \"Opportunity\" ORDER BY \"Amount\" DESC LIMIT 2";

}  // namespace quorvel::testing
