// Chunks appended on their own thread: in the order they were pushed, flushed as often as asked, the
// appender the caller's again after a drain, and an append that fails told by the next push or drain.
#include "data_pool/chunk_append_thread.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

duckdb_data_chunk chunk_of(duckdb_type type, int first, int count) {
    duckdb_logical_type logical = duckdb_create_logical_type(type);
    duckdb_data_chunk chunk = duckdb_create_data_chunk(&logical, 1);
    duckdb_destroy_logical_type(&logical);
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, 0);
    for (int i = 0; i < count; ++i) {
        if (type == DUCKDB_TYPE_INTEGER) {
            static_cast<std::int32_t*>(duckdb_vector_get_data(vector))[i] = first + i;
        } else {
            duckdb_vector_assign_string_element(vector, i, "x");
        }
    }
    duckdb_data_chunk_set_size(chunk, count);
    return chunk;
}

TEST(ChunkAppendThreadTest, AppendsInOrderAndTellsAFailedAppend) {
    auto db = duck::Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    auto conn = duck::Connection::connect(*db);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->execute("CREATE TABLE t (n INTEGER)").ok());
    auto appender = duck::Appender::create(*conn, "main", "t");
    ASSERT_TRUE(appender.ok());

    // Flushed every 1,000 rows: the rows are committed, and seen by another connection, as they go in.
    ChunkAppendThread appends(2, 1000);
    appends.start(&*appender);
    for (int c = 0; c < 50; ++c)
        ASSERT_TRUE(appends.push(chunk_of(DUCKDB_TYPE_INTEGER, c * 100, 100)).ok());
    ASSERT_TRUE(appends.drain().ok());
    auto other = duck::Connection::connect(*db);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->query("SELECT count(*) FROM t")->text(0, 0), "5000");
    auto read =
        conn->query("SELECT count(*), bool_and(n = rn - 1) FROM (SELECT n, row_number() OVER () rn FROM t)");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->text(0, 0), "5000");
    EXPECT_EQ(read->text(1, 0), "true");

    // A chunk of the wrong type fails, and so does whatever comes after it, without being appended.
    ASSERT_TRUE(appends.push(chunk_of(DUCKDB_TYPE_VARCHAR, 0, 1)).ok());
    Status drained = appends.drain();
    ASSERT_FALSE(drained.ok());
    EXPECT_EQ(drained.error().code, codes::kDb);
    EXPECT_FALSE(appends.push(chunk_of(DUCKDB_TYPE_INTEGER, 0, 1)).ok());
    ASSERT_TRUE(appender->flush().ok());
    EXPECT_EQ(conn->query("SELECT count(*) FROM t")->text(0, 0), "5000");
}

}  // namespace
}  // namespace quorvel
