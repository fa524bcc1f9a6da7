// Opening and migrating quorvel.db: fresh files, upgrades from every version, the repair of cut-off
// pushes, an upgrade killed half-way, foreign keys and the vector table.
#include "db/app_database.h"
#include "db/migrations.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace quorvel {
namespace {

using testing::TempDir;

std::int64_t count(sqlite3* db, const std::string& sql) {
    std::int64_t n = -1;
    EXPECT_TRUE(db_query(db, sql, {}, [&](Statement& s) { n = s.column_int64(0); }).ok()) << sql;
    return n;
}

std::set<std::string> columns_of(sqlite3* db, const std::string& table) {
    std::set<std::string> out;
    EXPECT_TRUE(db_query(db, "SELECT name FROM pragma_table_info(?1)", {table}, [&](Statement& s) {
                    out.insert(s.column_text(0));
                }).ok());
    return out;
}

// Builds a file whose schema stops at `version`, as an older release left it.
void create_at_version(const std::filesystem::path& dir, std::int64_t version) {
    ASSERT_TRUE(register_vector_extension());
    auto conn =
        SqliteConnection::open((dir / "quorvel.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    for (const auto& m : migrations()) {
        if (m.version > version) break;
        ASSERT_TRUE(conn->exec_batch(std::string(m.sql)).ok()) << m.version;
        ASSERT_TRUE(db_execute(conn->get(),
                               "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, 1)",
                               {m.version})
                        .ok());
    }
}

TEST(AppDatabaseTest, NewFileEndsAtVersion18WithEveryRow) {
    TempDir dir;
    auto db = open_app_database(dir / "nested" / "data");
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM schema_migrations"), 18);
    EXPECT_EQ(count(db->get(), "SELECT MIN(version) * 100 + MAX(version) FROM schema_migrations"), 118);
    EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM schema_migrations WHERE applied_at > 0"), 18);
    EXPECT_EQ(*read_schema_version(db->get()), 18);

    std::string mode;
    ASSERT_TRUE(
        db_query(db->get(), "PRAGMA journal_mode", {}, [&](Statement& s) { mode = s.column_text(0); }).ok());
    EXPECT_EQ(mode, "wal");
    EXPECT_EQ(count(db->get(), "PRAGMA foreign_keys"), 1);

    EXPECT_EQ(columns_of(db->get(), "live_snapshots"),
              (std::set<std::string>{"id", "connection_id", "object_name", "created_at", "updated_at",
                                     "records", "painted", "sf_cells"}));
    EXPECT_TRUE(columns_of(db->get(), "data_pools").count("kind"));
    EXPECT_TRUE(columns_of(db->get(), "enrichment_proposals").count("outcome"));
    EXPECT_EQ(columns_of(db->get(), "pool_file_notes"),
              (std::set<std::string>{"pool_id", "state", "noted_at"}));
}

TEST(AppDatabaseTest, EveryEarlierVersionUpgradesToTheSameSchema) {
    TempDir reference_dir;
    auto reference = open_app_database(reference_dir.path());
    ASSERT_TRUE(reference.ok());
    auto schema_of = [](sqlite3* db) {
        std::set<std::string> out;
        EXPECT_TRUE(db_query(db,
                             "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'",
                             {}, [&](Statement& s) { out.insert(s.column_text(0)); })
                        .ok());
        return out;
    };
    const auto expected = schema_of(reference->get());

    for (std::int64_t version = 1; version <= 18; ++version) {
        TempDir dir;
        create_at_version(dir.path(), version);
        auto db = open_app_database(dir.path());
        ASSERT_TRUE(db.ok()) << "from version " << version << ": " << db.error().message;
        EXPECT_EQ(*read_schema_version(db->get()), 18) << version;
        EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM schema_migrations"), 18) << version;
        EXPECT_EQ(schema_of(db->get()), expected) << "from version " << version;
    }
}

TEST(AppDatabaseTest, UpgradeAcrossTheEnrichmentRebuildEmptiesItOnce) {
    TempDir dir;
    create_at_version(dir.path(), 10);
    {
        auto raw = SqliteConnection::open((dir / "quorvel.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(raw.ok());
        ASSERT_TRUE(
            raw->exec_batch("INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, "
                            "record_id, record_name, proposed_value, source_url, created_at) VALUES "
                            "('p', 'c', 'Account', 'Industry', 'r', 'n', 'v', 'u', 1)")
                .ok());
    }
    {
        auto db = open_app_database(dir.path());
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(count(db->get(), "SELECT COUNT(*) FROM enrichment_proposals"), 0);
        ASSERT_TRUE(
            db->exec_batch("INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, "
                           "record_id, record_name, source_url, outcome, created_at) VALUES "
                           "('p', 'c', 'Account', 'Industry', 'r', 'n', 'u', 'unknown', 1)")
                .ok());
    }
    auto again = open_app_database(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(count(again->get(), "SELECT COUNT(*) FROM enrichment_proposals"), 1);
}

TEST(AppDatabaseTest, RunningPushesAreMarkedInterrupted) {
    TempDir dir;
    {
        auto db = open_app_database(dir.path());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(
            db->exec_batch(
                  "INSERT INTO sync_history (id, object_name, status, started_at, error_summary) VALUES "
                  "('a', 'Account', 'running', 1, NULL), ('b', 'Account', 'running', 1, 'kept'), "
                  "('c', 'Account', 'completed', 1, NULL)")
                .ok());
    }
    auto db = open_app_database(dir.path());
    ASSERT_TRUE(db.ok());
    struct Row {
        std::string status;
        std::optional<std::string> summary;
        std::optional<std::int64_t> completed;
    };
    std::map<std::string, Row> rows;
    ASSERT_TRUE(db_query(db->get(), "SELECT id, status, error_summary, completed_at FROM sync_history", {},
                         [&](Statement& s) {
                             rows[s.column_text(0)] = {s.column_text(1), s.column_optional_text(2),
                                                       s.column_optional_int64(3)};
                         })
                    .ok());
    EXPECT_EQ(rows["a"].status, "interrupted");
    EXPECT_EQ(rows["a"].summary, "Interrupted - app closed before the sync finished");
    EXPECT_TRUE(rows["a"].completed.has_value());
    EXPECT_EQ(rows["b"].status, "interrupted");
    EXPECT_EQ(rows["b"].summary, "kept");
    EXPECT_EQ(rows["c"].status, "completed");
    EXPECT_FALSE(rows["c"].completed.has_value());
}

// The child mode of the upgrade below: the process dies after ALTER TABLE ran, before its row.
TEST(AppDatabaseChild, DISABLED_UpgradesAndDiesAfterTheFourthBatch) {
    const auto data = testing::child_mode_value("QUORVEL_TEST_DATA");
    if (!data) _exit(20);
    OpenDatabaseOptions options;
    options.after_migration_batch = [](std::int64_t version) {
        if (version == 4) _exit(7);
    };
    (void)open_app_database(*data, options);
    _exit(0);
}

TEST(AppDatabaseTest, UpgradeKilledBetweenBatchAndItsRowIsRepeatedCleanly) {
    TempDir dir;
    create_at_version(dir.path(), 3);
    // A process of its own, started anew rather than forked from this one and its threads.
    const int status = testing::run_test_child("AppDatabaseChild.DISABLED_UpgradesAndDiesAfterTheFourthBatch",
                                               {{"QUORVEL_TEST_DATA", dir.path().string()}});
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 7);

    auto db = open_app_database(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().message;  // a repeated ALTER TABLE would fail with "duplicate column"
    EXPECT_EQ(*read_schema_version(db->get()), 18);
    EXPECT_TRUE(columns_of(db->get(), "data_pools").count("auto_sync_minutes"));
}

TEST(AppDatabaseTest, UnreadableVersionStopsInsteadOfRerunningMigrations) {
    TempDir dir;
    create_at_version(dir.path(), 14);
    {
        auto raw = SqliteConnection::open((dir / "quorvel.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(raw.ok());
        // A damaged table: the version column is gone, so reading MAX(version) fails.
        ASSERT_TRUE(
            raw->exec_batch("DROP TABLE schema_migrations; CREATE TABLE schema_migrations (x INTEGER);")
                .ok());
    }
    auto db = open_app_database(dir.path());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().code, "DB_ERROR");
}

TEST(AppDatabaseTest, ForeignKeysAndChecksHold) {
    TempDir dir;
    auto db = open_app_database(dir.path());
    ASSERT_TRUE(db.ok());
    sqlite3* h = db->get();
    ASSERT_TRUE(db->exec_batch(R"sql(
        INSERT INTO connections (id, name, created_at, updated_at) VALUES ('c1', 'Org', 1, 1);
        INSERT INTO saved_queries (id, name, connection_id, soql_text, created_at, updated_at)
            VALUES ('q1', 'Q', 'c1', 'SELECT Id FROM Account', 1, 1);
        INSERT INTO export_history (id, query_id, connection_id, file_path, format, exported_at)
            VALUES ('e1', 'q1', 'c1', '/tmp/x.csv', 'csv', 1);
        INSERT INTO sync_history (id, connection_id, object_name, status, started_at)
            VALUES ('s1', 'c1', 'Account', 'completed', 1);
        INSERT INTO sync_record_results (id, sync_id, operation) VALUES ('r1', 's1', 'update');
        INSERT INTO chat_threads (id, kind, title, created_at, updated_at) VALUES ('t1', 'coach', 'T', 1, 1);
        INSERT INTO chat_messages (id, thread_id, role, kind, payload, created_at)
            VALUES ('m1', 't1', 'user', 'coach', '{}', 1);
        DELETE FROM connections WHERE id = 'c1';
        DELETE FROM sync_history WHERE id = 's1';
        DELETE FROM chat_threads WHERE id = 't1';
    )sql")
                    .ok());
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM saved_queries WHERE connection_id IS NULL"), 1);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM export_history WHERE connection_id IS NULL"), 1);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM sync_record_results"), 0);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM chat_messages"), 0);
    EXPECT_FALSE(
        db->exec_batch("INSERT INTO dashboard_config (id, config_json, updated_at) VALUES (2, '{}', 1)")
            .ok());
    EXPECT_TRUE(
        db->exec_batch("INSERT INTO dashboard_config (id, config_json, updated_at) VALUES (1, '{}', 1)")
            .ok());
}

TEST(AppDatabaseTest, VectorTableAnswersNearestNeighbourQueries) {
    TempDir dir;
    auto db = open_app_database(dir.path());
    ASSERT_TRUE(db.ok());
    auto vector_json = [](float first) {
        std::string s = "[" + std::to_string(first);
        for (int i = 1; i < 768; ++i)
            s += ",0";
        return s + "]";
    };
    ASSERT_TRUE(db_execute(db->get(), "INSERT INTO vec_chunks (chunk_id, embedding) VALUES (?1, ?2)",
                           {std::string("near"), vector_json(1.0f)})
                    .ok());
    ASSERT_TRUE(db_execute(db->get(), "INSERT INTO vec_chunks (chunk_id, embedding) VALUES (?1, ?2)",
                           {std::string("far"), vector_json(-1.0f)})
                    .ok());
    std::vector<std::string> ids;
    ASSERT_TRUE(
        db_query(db->get(),
                 "SELECT chunk_id FROM vec_chunks WHERE embedding MATCH ?1 AND k = ?2 ORDER BY distance",
                 {vector_json(0.9f), std::int64_t{2}}, [&](Statement& s) { ids.push_back(s.column_text(0)); })
            .ok());
    EXPECT_EQ(ids, (std::vector<std::string>{"near", "far"}));
}

}  // namespace
}  // namespace quorvel
