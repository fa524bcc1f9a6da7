// The read-only query engine over real pool files: one pool and two, schema reading and its text, the
// row cap, cell texts, and hostile statements that get past the text check failing inside DuckDB.
#include "data_pool/query.h"
#include "data_pool/safety.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quorvel {
namespace {

using testing::TempDir;

// Writes a pool file with `sql` (read-write, as the builders do).
void make_pool_at(const std::filesystem::path& path, const std::string& sql) {
    std::filesystem::create_directories(path.parent_path());
    auto db = duck::Database::open(path.string());
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto conn = duck::Connection::connect(*db);
    ASSERT_TRUE(conn.ok());
    auto done = conn->execute(sql);
    ASSERT_TRUE(done.ok()) << done.error().message;
}

const std::string kSample41(41, 'x');

class PoolQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_pool_at(first_,
                     "CREATE TABLE \"Accounts\" (\"Id\" VARCHAR, \"Name\" VARCHAR, \"Amount\" DOUBLE, "
                     "\"Say \"\"hi\"\"\" VARCHAR);"
                     "INSERT INTO \"Accounts\" VALUES ('1', 'Acme', 10.5, NULL), ('2', 'Globex', 2, '" +
                         kSample41 +
                         "'), ('3', 'Acme', NULL, 'b');"
                         "CREATE TABLE rows1000 AS SELECT range AS n FROM range(1000);"
                         "CREATE TABLE rows1001 AS SELECT range AS n FROM range(1001);");
        make_pool_at(second_,
                     "CREATE TABLE opportunity (\"AccountId\" VARCHAR, amount DOUBLE);"
                     "INSERT INTO opportunity VALUES ('1', 100), ('1', 50), ('2', 7);");
        testing::write_file(dir_ / "outside.csv", "secret,value\nleak,1\n");
    }

    PoolQueryEngine open(const std::vector<std::filesystem::path>& files) {
        auto engine = open_pool_files(files);
        EXPECT_TRUE(engine.ok()) << engine.error().message;
        return std::move(engine).value();
    }

    TempDir dir_;
    // A folder with a single quote, so the ATTACH literal must escape it.
    std::filesystem::path first_ = dir_ / "o'pools" / "first.duckdb";
    std::filesystem::path second_ = dir_ / "o'pools" / "second.duckdb";
};

TEST_F(PoolQueryTest, OnePoolIsReadAsTablesAndSchemaText) {
    PoolQueryEngine engine = open({first_});
    ASSERT_TRUE(std::holds_alternative<SingleFilePool>(engine.source));
    ASSERT_EQ(engine.tables.size(), 3u);
    const SchemaTable& accounts = engine.tables[0];
    EXPECT_EQ(accounts.name, "Accounts");
    EXPECT_EQ(accounts.row_count, 3);
    EXPECT_FALSE(accounts.qualifier);
    ASSERT_EQ(accounts.columns.size(), 4u);
    EXPECT_EQ(accounts.columns[2].sql_type, "DOUBLE");
    EXPECT_EQ(engine.tables[1].name, "rows1000");
    EXPECT_EQ(engine.tables[1].columns[0].samples.size(), 5u);

    std::vector<SchemaTable> shown = {accounts};
    shown[0].columns[1].samples = {"Acme", "Globex"};  // DuckDB's DISTINCT order is its own
    EXPECT_EQ(describe_pool_schema(shown),
              "- Table \"Accounts\" (3 rows):\n"
              "    - \"Id\" VARCHAR (e.g. " +
                  accounts.columns[0].samples[0] + ", " + accounts.columns[0].samples[1] + ", " +
                  accounts.columns[0].samples[2] +
                  ")\n"
                  "    - \"Name\" VARCHAR (e.g. Acme, Globex)\n"
                  "    - \"Amount\" DOUBLE (e.g. " +
                  accounts.columns[2].samples[0] + ", " + accounts.columns[2].samples[1] +
                  ")\n"
                  "    - \"Say \"\"hi\"\"\" VARCHAR (e.g. " +
                  (accounts.columns[3].samples[0] == "b" ? "b, " + std::string(40, 'x') + "\u2026"
                                                         : std::string(40, 'x') + "\u2026, b") +
                  ")\n");
    EXPECT_EQ(describe_pool_schema({SchemaTable{"Empty", {}, std::string("pool1"), 0}}),
              "- Table pool1.\"Empty\" (0 rows):\n");

    auto result =
        run_pool_source_query(engine.source, "SELECT \"Say \"\"hi\"\"\" FROM \"Accounts\" ORDER BY \"Id\"");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->columns, std::vector<std::string>{"Say \"hi\""});
    EXPECT_EQ(result->rows, (std::vector<std::vector<std::string>>{{""}, {kSample41}, {"b"}}));
}

TEST_F(PoolQueryTest, TwoPoolsAreAttachedUnderTheirAliases) {
    PoolQueryEngine engine = open({first_, second_});
    ASSERT_TRUE(std::holds_alternative<AttachedPools>(engine.source));
    ASSERT_EQ(engine.tables.size(), 4u);
    EXPECT_EQ(qualified_table_name(engine.tables[0]), "pool0.\"Accounts\"");
    EXPECT_EQ(qualified_table_name(engine.tables[3]), "pool1.\"opportunity\"");
    EXPECT_EQ(engine.tables[3].row_count, 3);
    EXPECT_TRUE(describe_pool_schema(engine.tables).starts_with("- Table pool0.\"Accounts\" (3 rows):\n"));

    auto joined =
        run_pool_source_query(engine.source,
                              "SELECT a.\"Name\", SUM(o.amount) AS total FROM pool0.\"Accounts\" a JOIN "
                              "pool1.opportunity o ON o.\"AccountId\" = a.\"Id\" GROUP BY 1 ORDER BY 2 DESC");
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    EXPECT_EQ(joined->rows, (std::vector<std::vector<std::string>>{{"Acme", "150"}, {"Globex", "7"}}));
    EXPECT_EQ(pool_query_result_to_json(*joined).dump(),
              R"({"sql":)" + nlohmann::json(joined->sql).dump() +
                  R"(,"columns":["Name","total"],"rows":[["Acme","150"],["Globex","7"]],"truncated":false})");
}

TEST_F(PoolQueryTest, IdsAreDeduplicatedCheckedAndResolvedInThePoolsFolder) {
    setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
    make_pool_at(dir_ / "pools" / "p-1.duckdb", "CREATE TABLE t AS SELECT 1 AS x");
    auto single = open_pool_engine(AppHandle{}, {"p-1", "p-1"});
    ASSERT_TRUE(single.ok()) << single.error().message;
    EXPECT_TRUE(std::holds_alternative<SingleFilePool>(single->source));

    auto none = open_pool_engine(AppHandle{}, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "no data pools selected");
    auto bad = open_pool_engine(AppHandle{}, {"p-1", "../first"});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid pool id '../first'");
    auto missing = open_pool_engine(AppHandle{}, {"p-2"});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.starts_with("failed to open pool read-only: "))
        << missing.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pools" / "p-2.duckdb"));
    unsetenv("QUORVEL_DATA_DIR");
}

TEST_F(PoolQueryTest, AThousandRowsFitAndTheNextOneTruncates) {
    PoolQueryEngine engine = open({first_});
    auto full = run_pool_source_query(engine.source, "SELECT n FROM rows1000");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->row_count, 1000u);
    EXPECT_FALSE(full->truncated);
    auto over = run_pool_source_query(engine.source, "SELECT n FROM rows1001 ORDER BY n");
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over->rows.size(), 1000u);
    EXPECT_EQ(over->rows.back(), std::vector<std::string>{"999"});
    EXPECT_TRUE(over->truncated);
}

TEST_F(PoolQueryTest, CellsAreShownAsText) {
    PoolQueryEngine engine = open({first_});
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NULL::VARCHAR",                    ""},
        {"true",                             "true"},
        {"-5::TINYINT",                      "-5"},
        {"-300::SMALLINT",                   "-300"},
        {"2147483647::INTEGER",              "2147483647"},
        {"-9223372036854775807::BIGINT",     "-9223372036854775807"},
        {"170141183460469231731687303715884105727::HUGEINT", "170141183460469231731687303715884105727"},
        {"4294967295::UINTEGER",             "4294967295"},
        {"1.0::DOUBLE",                      "1"},
        {"0.127::DOUBLE",                    "0.127"},
        {"37.7897::DOUBLE",                  "37.7897"},
        {"1.23456::DOUBLE",                  "1.23456"},
        {"2.50::DOUBLE",                     "2.5"},
        {"100.00::DOUBLE",                   "100"},
        {"-0.004::DOUBLE",                   "-0.004"},
        {"0.1::DOUBLE + 0.2::DOUBLE",        "0.30000000000000004"},
        {"1e20::DOUBLE",                     "100000000000000000000"},
        {"1e15::DOUBLE",                     "1000000000000000"},
        {"1e21::DOUBLE",                     "1e+21"},
        {"0.00001234::DOUBLE",               "0.00001234"},
        {"0.000001234::DOUBLE",              "1.234e-06"},
        {"1.5e300::DOUBLE",                  "1.5e+300"},
        {"-123456.789::DOUBLE",              "-123456.789"},
        {"3.5::FLOAT",                       "3.5"},
        {"0.1::FLOAT",                       "0.1"},
        {"'inf'::DOUBLE",                    "inf"},
        {"'-inf'::DOUBLE",                   "-inf"},
        {"'nan'::DOUBLE",                    "NaN"},
        {"12.50::DECIMAL(18,2)",             "12.50"},
        {"-0.05::DECIMAL(4,2)",              "-0.05"},
        {"1234.5::DECIMAL(38,3)",            "1234.500"},
        {"'héllo'",                          "héllo"},
        {"7::UBIGINT",                       "UBigInt(7)"},
        {"7::UTINYINT",                      "UTinyInt(7)"},
        {"DATE '1970-01-11'",                "1970-01-11"},
        {"DATE '1969-12-31'",                "1969-12-31"},
        {"DATE '2024-02-29'",                "2024-02-29"},
        {"TIMESTAMP '2024-03-01 08:30:00.250'", "2024-03-01T08:30:00.250Z"},
        {"TIMESTAMP '1969-12-31 23:59:59.999'", "1969-12-31T23:59:59.999Z"},
        {"TIMESTAMPTZ '2024-03-01 10:30:00+02'", "2024-03-01T08:30:00.000Z"},
        {"'2024-03-01 08:30:00.250'::TIMESTAMP_MS", "2024-03-01T08:30:00.250Z"},
        {"'2024-03-01 08:30:00'::TIMESTAMP_S", "2024-03-01T08:30:00.000Z"},
        {"'2024-03-01 08:30:00.250999999'::TIMESTAMP_NS", "2024-03-01T08:30:00.250Z"},
        {"TIME '08:30:05.125'",              "08:30:05.125"},
        {"[DATE '2024-01-15']",              "List([Date(2024-01-15)])"},
        {"'\\x01\\x02'::BLOB",               "Blob([1, 2])"},
        {"[1, NULL]",                        "List([Int(1), Null])"},
        {"INTERVAL 1 MONTH + INTERVAL 2 DAY", "Interval { months: 1, days: 2, nanos: 0 }"},
        {"{'a': 'x'}",                       "Struct({a: Text(\"x\")})"},
        {"340282366920938463463374607431768211455::UHUGEINT",
         "UHugeInt(340282366920938463463374607431768211455)"},
        {"'12:34:56+01:30'::TIMETZ",         "12:34:56.000+01:30"},
        {"'01:02:03.5-05'::TIMETZ",          "01:02:03.500-05:00"},
        {"'10110'::BIT",                     "Bit(10110)"},
        {"'101101011'::BIT",                 "Bit(101101011)"},
        {"0::VARINT",                        "Varint(0)"},
        {"255::VARINT",                      "Varint(255)"},
        {"-256::VARINT",                     "Varint(-256)"},
        {"'123456789012345678901234567890123456789012'::VARINT",
         "Varint(123456789012345678901234567890123456789012)"},
        {"'-98765432109876543210987654321098765432100'::VARINT",
         "Varint(-98765432109876543210987654321098765432100)"},
    };
    // clang-format on
    for (const auto& [expression, text] : cases) {
        auto result = run_pool_source_query(engine.source, "SELECT " + expression);
        ASSERT_TRUE(result.ok()) << expression << ": " << result.error().message;
        EXPECT_EQ(result->rows.at(0).at(0), text) << expression;
    }
}

TEST_F(PoolQueryTest, BadStatementsNameTheirStep) {
    PoolQueryEngine engine = open({first_});
    auto missing = run_pool_source_query(engine.source, "SELECT nope FROM \"Accounts\"");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, codes::kDb);
    EXPECT_TRUE(missing.error().message.starts_with("invalid query: Binder Error"))
        << missing.error().message;

    auto refused = run_pool_source_query(engine.source, "SELECT 1; DROP TABLE \"Accounts\"");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "only a single statement is allowed");

    auto failing = run_pool_source_query(engine.source, "SELECT CAST(\"Name\" AS INTEGER) FROM \"Accounts\"");
    ASSERT_FALSE(failing.ok());
    EXPECT_TRUE(failing.error().message.starts_with("query failed: ")) << failing.error().message;
}

// Statements the text check lets through: the engine's configuration must stop every one of them, in
// both kinds of engine, with nothing read or written outside the pools.
TEST_F(PoolQueryTest, WhatTheCheckLetsThroughFailsInsideDuckDb) {
    const std::string csv = (dir_ / "outside.csv").string();
    const std::string written = (dir_ / "written.csv").string();
    // clang-format off
    const std::vector<std::string> hostile = {
        "SELECT * FROM '" + csv + "'",
        "SELECT * FROM read_csv_auto('" + csv + "')",
        "SELECT \"a'\", * FROM read_csv('" + csv + "')",
        "WITH \"a'\" AS (SELECT 1) INSERT INTO \"Accounts\" (\"Id\") SELECT 'x'",
        "SELECT E'\\'' AS q, * FROM read_text('" + csv + "')",
        "SELECT $$'$$ AS q, * FROM read_csv('" + csv + "')",
        "SELECT $$'$$; COPY (SELECT 42) TO '" + written + "'",
        "SELECT $$'$$; ATTACH '" + written + "' AS w",
        "SELECT $$'$$ AS q, * FROM glob('" + dir_.path().string() + "/*')",
    };
    // clang-format on
    for (const std::string& sql : hostile)
        ASSERT_TRUE(check_read_only_sql(sql).ok()) << "the text check no longer lets through: " << sql;

    for (auto files :
         {std::vector<std::filesystem::path>{first_}, std::vector<std::filesystem::path>{first_, second_}}) {
        PoolQueryEngine engine = open(files);
        for (const std::string& sql : hostile) {
            auto result = run_pool_source_query(engine.source, sql);
            EXPECT_FALSE(result.ok()) << files.size() << " pool(s): " << sql;
        }
        if (files.size() == 1) {  // in the attached engine the unqualified table does not even bind
            auto insert = run_pool_source_query(engine.source, hostile[3]);
            EXPECT_EQ(insert.error().message, "query must start with SELECT or WITH");
        }
        EXPECT_FALSE(std::filesystem::exists(written));
        auto count = run_pool_source_query(engine.source, files.size() == 1
                                                              ? "SELECT count(*) FROM \"Accounts\""
                                                              : "SELECT count(*) FROM pool0.\"Accounts\"");
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(count->rows[0][0], "3");
    }
}

TEST_F(PoolQueryTest, TheWatchdogStopsARunawayQuery) {
    const std::string runaway =
        "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) SELECT max(n) FROM t";
    for (auto files :
         {std::vector<std::filesystem::path>{first_}, std::vector<std::filesystem::path>{first_, second_}}) {
        PoolQueryEngine engine = open(files);
        auto stopped = run_pool_source_query(engine.source, runaway, std::chrono::seconds(1));
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().message,
                  "query exceeded the 1s time limit and was cancelled - try narrowing it");
        // The engine answers the next statement normally.
        EXPECT_TRUE(run_pool_source_query(engine.source, "SELECT 1").ok());
    }
}

TEST_F(PoolQueryTest, WatchdogsOfQueriesSideBySideKeepTheirOwnDeadlines) {
    const std::string runaway =
        "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) SELECT max(n) FROM t";
    PoolQueryEngine slow = open({first_});
    PoolQueryEngine quick = open({first_, second_});
    std::thread stopped([&] {
        auto result = run_pool_source_query(slow.source, runaway, std::chrono::seconds(1));
        EXPECT_FALSE(result.ok());
    });
    // Queries under a long limit meanwhile are never interrupted by the short one.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(run_pool_source_query(quick.source, "SELECT count(*) FROM pool1.opportunity").ok());
    stopped.join();
}

}  // namespace
}  // namespace quorvel
