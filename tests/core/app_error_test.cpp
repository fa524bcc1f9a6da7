// AppError forms, db_execute rules and the poisoned database lock.
#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

TEST(AppErrorTest, JsonFormHasCodeFirstThenMessage) {
    EXPECT_EQ(app_error_to_json(make_app_error("DB_ERROR", "DB lock poisoned")).dump(),
              R"({"code":"DB_ERROR","message":"DB lock poisoned"})");
}

TEST(AppErrorTest, TextFormIsCodeInBracketsThenMessage) {
    EXPECT_EQ(make_app_error("VALIDATION_ERROR", "x").to_text(), "[VALIDATION_ERROR] x");
}

SqliteConnection memory_db() {
    auto conn = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE(conn->exec_batch("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x');").ok());
    return std::move(conn).value();
}

TEST(DbExecuteTest, ReturnsChangedRowsAndRefusesMisuse) {
    SqliteConnection db = memory_db();
    auto none = db_execute(db.get(), "UPDATE t SET b = 'y' WHERE a = ?1", {std::int64_t{42}});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 0);

    auto one = db_execute(db.get(), "UPDATE t SET b = ?2 WHERE a = ?1", {std::int64_t{1}, std::string("z")});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one, 1);

    auto short_params = db_execute(db.get(), "UPDATE t SET b = ?2 WHERE a = ?1", {std::int64_t{1}});
    ASSERT_FALSE(short_params.ok());
    EXPECT_EQ(short_params.error().code, "DB_ERROR");

    auto select = db_execute(db.get(), "SELECT a FROM t");
    ASSERT_FALSE(select.ok());
    EXPECT_EQ(select.error().code, "DB_ERROR");

    // Nothing was changed by the refused calls.
    std::string b;
    ASSERT_TRUE(db_query(db.get(), "SELECT b FROM t", {}, [&](Statement& s) { b = s.column_text(0); }).ok());
    EXPECT_EQ(b, "z");
}

TEST(DbHandleTest, LockIsPoisonedForeverAfterAHolderFails) {
    DbHandle handle(memory_db());
    ASSERT_TRUE(lock_db(handle).ok());

    std::thread failing([&] {
        try {
            auto guard = lock_db(handle);
            ASSERT_TRUE(guard.ok());
            throw std::runtime_error("boom while holding the database");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();

    for (int i = 0; i < 2; ++i) {
        auto again = lock_db(handle);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), make_app_error("DB_ERROR", "DB lock poisoned"));
    }
}

TEST(DbHandleTest, GuardReleasesTheLockWhenDropped) {
    DbHandle handle(memory_db());
    { auto guard = lock_db(handle); }
    std::thread other([&] { EXPECT_TRUE(lock_db(handle).ok()); });
    other.join();
    EXPECT_FALSE(handle.poisoned());
}

}  // namespace
}  // namespace quorvel
