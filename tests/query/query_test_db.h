// A migrated application database in a temporary folder, shared by the query tests.
#pragma once

#include "core/db_handle.h"
#include "db/app_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::testing {

class QueryTestDb {
  public:
    QueryTestDb() {
        auto conn = open_app_database(dir_.path());
        EXPECT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
    }
    const DbHandle& db() const { return db_; }
    const TempDir& dir() const { return dir_; }

    void add_connection(const std::string& id) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(
            db_execute(*guard,
                       "INSERT INTO connections (id, name, created_at, updated_at) VALUES (?1, ?1, 1, 1)",
                       {id})
                .ok());
    }

    std::int64_t count(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(db_);
        std::int64_t n = -1;
        EXPECT_TRUE(db_query(*guard, sql, params, [&](Statement& s) { n = s.column_int64(0); }).ok()) << sql;
        return n;
    }

    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(db_);
        auto done = db_execute(*guard, sql, params);
        ASSERT_TRUE(done.ok()) << done.error().message;
    }

  private:
    TempDir dir_;
    DbHandle db_;
};

}  // namespace quorvel::testing
