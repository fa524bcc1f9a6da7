// Evaluation over real pool files: one table of base metrics (measures, filters, types, quoting and
// which failure wins), derived metrics, and the answer's shape.
#include "core/json_record.h"
#include "dashboard/evaluation.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_paths.h"
#include "data_pool/pool_table_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

namespace jr = json_record;

class DashboardEvaluationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pools_ = dir_.path() / "pools";
        std::filesystem::create_directories(pools_);
        // Typed columns of every kind the rules tell apart, a table and a column holding a double quote,
        // an empty table and a text table.
        auto db = duck::Database::open(pool_file_path(pools_, "typed").string());
        ASSERT_TRUE(db.ok()) << db.error().message;
        auto conn = duck::Connection::connect(*db);
        ASSERT_TRUE(conn.ok());
        Status made = conn->execute(R"sql(
            CREATE TABLE Deals (id INTEGER, amount DOUBLE, price DECIMAL(18,2), name VARCHAR, closed DATE,
                                won BOOLEAN, "Stage" VARCHAR, "Odd ""q"" col" VARCHAR);
            INSERT INTO Deals VALUES
                (1, 100.0, 10.50, 'ACME Ltd', DATE '2024-01-01', true, 'Closed Won', 'x'),
                (2, 250.5, 20.25, 'Beta', DATE '2023-06-30', false, 'Closed Lost', ''),
                (3, NULL, NULL, '', NULL, NULL, 'Prospecting', NULL),
                (4, 0.0, 5.00, 'acme', DATE '2023-01-01', true, NULL, 'y');
            CREATE TABLE "Odd ""T""" ("a""b" INTEGER);
            INSERT INTO "Odd ""T""" VALUES (7), (8);
            CREATE TABLE empty_t (n INTEGER, s VARCHAR);
            CREATE TABLE words (w VARCHAR);
            INSERT INTO words VALUES ('abc'), ('zzz');
            CREATE TABLE Events (day DATE, stamp TIMESTAMP, tod TIME);
            INSERT INTO Events VALUES
                (DATE '2024-03-01', TIMESTAMP '2024-03-01 08:30:00.250', TIME '08:30:00.250'),
                (DATE '1969-12-31', TIMESTAMP '1969-12-31 23:59:59.999', TIME '23:59:59.999'),
                (NULL, NULL, NULL);
            CREATE TABLE no_events (day DATE);
            CREATE TABLE big (v DOUBLE);
            INSERT INTO big VALUES (1e308);
        )sql");
        ASSERT_TRUE(made.ok()) << made.error().message;
        // A pool as the table builder makes them: Amount typed DOUBLE from its numeric-looking texts.
        auto built = materialise_pool_table(pool_file_path(pools_, "built"), "Opportunities",
                                            {"Name", "StageName", "Amount"},
                                            {{"A", "Closed Won", "100"},
                                             {"B", "Closed Lost", "50"},
                                             {"C", "Prospecting", "25.5"},
                                             {"D", "", "10"}});
        ASSERT_TRUE(built.ok()) << built.error().message;
    }

    testing::TempDir dir_;
    std::filesystem::path pools_;
};

struct BaseCase {
    const char* pool;
    const char* table;
    const char* measure;
    const char* column;   // nullptr: none
    const char* filters;  // JSON array text
    double value;         // NAN: no value
    const char* error;    // nullptr: no error; a text ending in "…" is a prefix
};

TEST_F(DashboardEvaluationTest, BaseMetricsComputeTheirAggregateOrTheirOwnError) {
    // clang-format off
    const BaseCase cases[] = {
        {"typed", "Deals", "count", nullptr, "[]", 4, nullptr},
        {"typed", "DEALS", "count", "no_such_column", "[]", 4, nullptr},
        {"typed", "Deals", "sum", nullptr, "[]", NAN, "[VALIDATION_ERROR] 'L2' needs a column to measure"},
        {"typed", "Deals", "sum", "AMOUNT", "[]", 350.5, nullptr},
        {"typed", "Deals", "avg", "price", "[]", (10.5 + 20.25 + 5) / 3, nullptr},
        {"typed", "Deals", "min", "amount", "[]", 0, nullptr},
        {"typed", "Deals", "count_distinct", "name", "[]", 4, nullptr},
        {"typed", "Deals", "max", "closed", "[]", 19723, nullptr},
        {"typed", "Deals", "min", "won", "[]", NAN, "[DB_ERROR] couldn't compute 'L8': …"},
        {"typed", "words", "min", "w", "[]", NAN, "[DB_ERROR] couldn't compute 'L9': …"},
        {"typed", "empty_t", "count", nullptr, "[]", 0, nullptr},
        {"typed", "empty_t", "sum", "n", "[]", 0, nullptr},
        {"typed", "empty_t", "max", "s", "[]", 0, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"amount","op":"eq","value":" 100 "}])", 1, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"amount","op":"eq","value":"abc"}])", NAN, "[VALIDATION_ERROR] 'abc' is not a number"},
        {"typed", "Deals", "count", nullptr, R"([{"column":"price","op":"gt","value":"6"}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"id","op":"lte","value":"2"},{"column":"id","op":"neq","value":"1"}])", 1, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"name","op":"in","value":"ACME Ltd, Beta,,c"}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"name","op":"in","value":",,"}])", NAN, "[VALIDATION_ERROR] filter on 'name' needs at least one value"},
        {"typed", "Deals", "count", nullptr, R"([{"column":"id","op":"in","value":"1, two"}])", NAN, "[VALIDATION_ERROR] 'two' is not a number"},
        {"typed", "Deals", "count", nullptr, R"([{"column":"id","op":"not_in","value":"1,2"}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"stage","op":"not_in","value":"Closed Won,Closed Lost"}])", 1, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"name","op":"contains","value":" acme "}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"name","op":"eq","value":"acme"}])", 1, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"name","op":"eq","value":"x' OR '1'='1"}])", 0, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"Odd \"q\" col","op":"is_empty","value":"ignored"}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"odd \"Q\" COL","op":"is_not_empty"}])", 2, nullptr},
        {"typed", "Deals", "count", nullptr, R"([{"column":"closed","op":"contains","value":"2023"}])", 2, nullptr},
        {"typed", "odd \"t\"", "sum", "A\"B", "[]", 15, nullptr},
        {"typed", "Nope", "sum", nullptr, R"([{"column":"zzz","op":"eq"}])", NAN, "[VALIDATION_ERROR] no table named 'Nope' in this pool"},
        {"typed", "Deals", "sum", "zzz", R"([{"column":"amount","op":"eq","value":"abc"}])", NAN, "[VALIDATION_ERROR] no column named 'zzz'"},
        {"typed", "Deals", "count", nullptr, R"([{"column":"yyy","op":"eq"},{"column":"amount","op":"eq","value":"abc"}])", NAN, "[VALIDATION_ERROR] no column named 'yyy'"},
        {"typed", "Deals", "count", nullptr, R"([{"column":"amount","op":"eq","value":"abc"},{"column":"yyy","op":"eq"}])", NAN, "[VALIDATION_ERROR] 'abc' is not a number"},
        {"gone", "Nope", "sum", nullptr, "[]", NAN, "its data pool no longer exists"},
        {"../typed", "Deals", "count", nullptr, "[]", NAN, "its data pool no longer exists"},
        {"built", "opportunities", "sum", "amount", R"([{"column":"stagename","op":"not_in","value":"Closed Won,Closed Lost"}])", 35.5, nullptr},
        {"built", "Opportunities", "count", nullptr, R"([{"column":"StageName","op":"is_empty"}])", 1, nullptr},
    };
    // clang-format on
    std::string metrics;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BaseCase& c = cases[i];
        jr::Json metric = {{"kind", "base"},
                           {"id", "m" + std::to_string(i)},
                           {"label", "L" + std::to_string(i)},
                           {"pool_id", c.pool},
                           {"table", c.table},
                           {"measure", c.measure},
                           {"column", c.column ? jr::Json(c.column) : jr::Json(nullptr)},
                           {"filters", jr::parse_json_text(c.filters).value()},
                           {"format", "number"}};
        metrics += (i ? "," : "") + jr::to_compact_text(metric);
    }
    auto config =
        parse_dashboard_config(R"({"sections":[{"id":"s","title":"S","metrics":[)" + metrics + "]}]}");
    ASSERT_TRUE(config.ok()) << config.error().message;
    auto sections = evaluate_dashboard_sections(config->sections, pools_);
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].metrics.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BaseCase& c = cases[i];
        const MetricValue& got = sections[0].metrics[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.table + " " + c.measure + " " + c.filters);
        EXPECT_EQ(got.id, "m" + std::to_string(i));
        if (std::isnan(c.value))
            EXPECT_FALSE(got.value.has_value()) << *got.value;
        else if (!got.value)
            ADD_FAILURE() << "no value: " << got.error.value_or("");
        else
            EXPECT_NEAR(*got.value, c.value, 1e-9);
        if (!c.error) {
            EXPECT_FALSE(got.error.has_value()) << *got.error;
        } else if (std::string_view prefix(c.error); prefix.ends_with("…")) {
            prefix.remove_suffix(std::string_view("…").size());
            ASSERT_TRUE(got.error.has_value());
            EXPECT_TRUE(got.error->starts_with(prefix)) << *got.error;
            EXPECT_GT(got.error->size(), prefix.size());  // DuckDB's own words follow
        } else {
            EXPECT_EQ(got.error.value_or("<none>"), c.error);
        }
    }
}

TEST_F(DashboardEvaluationTest, StatementsQuoteNamesFromTheSchemaAndBindEveryValue) {
    SchemaTable table{"Odd \"T\"", {{"a\"b", "INTEGER", {}}, {"Name", "VARCHAR", {}}}, std::nullopt, 0};
    auto config = parse_dashboard_config(
        R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"m","label":"M","pool_id":"p",)"
        R"("table":"odd \"t\"","measure":"count_distinct","column":"A\"B","format":"number","filters":[)"
        R"({"column":"name","op":"in","value":"a, b,,c"},{"column":"A\"b","op":"gte","value":"1e1"},)"
        R"({"column":"NAME","op":"contains","value":"50%_off"}]}]}]})");
    ASSERT_TRUE(config.ok()) << config.error().message;
    auto statement = build_metric_statement(std::get<BaseMetric>(config->sections[0].metrics[0]), table);
    ASSERT_TRUE(statement.ok()) << statement.error().message;
    EXPECT_EQ(
        statement->sql,
        R"(SELECT COUNT(DISTINCT "a""b") FROM "Odd ""T""" WHERE "Name" IN (?, ?, ?) AND "a""b" >= ? AND )"
        R"(CAST("Name" AS VARCHAR) ILIKE ?)");
    const std::vector<FilterParam> expected = {std::string("a"), std::string("b"), std::string("c"), 10.0,
                                               std::string("%50%_off%")};
    EXPECT_EQ(statement->params, expected);
}

TEST_F(DashboardEvaluationTest, NumericTypesAndFilterValuesFollowTheirRules) {
    // clang-format off
    for (const char* type : {"INTEGER", "smallint", "UBIGINT", "HUGEINT", "DECIMAL(18,2)", "DOUBLE", "FLOAT", "REAL", "INTERVAL", "NUMERIC"})
        EXPECT_TRUE(is_numeric_sql_type(type)) << type;
    for (const char* type : {"VARCHAR", "DATE", "TIMESTAMP", "BOOLEAN", "BLOB"})
        EXPECT_FALSE(is_numeric_sql_type(type)) << type;
    // clang-format on
    EXPECT_EQ(bind_filter_value("\u00a0-1.5e3 ", true).value(), FilterParam(-1500.0));
    EXPECT_EQ(bind_filter_value("+.5", true).value(), FilterParam(0.5));
    for (const char* bad : {"inf", "nan", "0x10", "1e", ".", "1,5", ""}) {
        auto refused = bind_filter_value(bad, true);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().message, "'" + std::string(bad) + "' is not a number");
    }
    EXPECT_EQ(bind_filter_value("  Closed Won ", false).value(), FilterParam(std::string("Closed Won")));
}

TEST_F(DashboardEvaluationTest, DerivedMetricsCombineBaseValuesWithTheirOwnErrors) {
    const std::string base = R"({"kind":"base","pool_id":"typed","format":"number",)";
    auto derived = [](const char* id, const char* left, const char* op, const char* right) {
        return std::string(R"({"kind":"derived","format":"percent","label":")") + id + R"(","id":")" + id +
               R"(","left":")" + left + R"(","op":")" + op + R"(","right":")" + right + R"("})";
    };
    auto config = parse_dashboard_config(
        R"({"sections":[{"id":"d","title":"Derived","metrics":[)" +
        derived("ratio", "two", "divide", "four") + "," + derived("zero", "none", "divide", "none") + "," +
        derived("sum", "two", "add", "four") + "," + derived("diff", "two", "subtract", "four") + "," +
        derived("over", "big", "multiply", "big") + "," + derived("failed", "bad", "add", "missing") + "," +
        derived("chain", "ratio", "add", "two") + "," + derived("blank", "", "add", "") +
        R"(]},{"id":"b","title":"Base","metrics":[)" + base +
        R"("id":"two","label":"two","table":"Deals","measure":"count","filters":[{"column":"id","op":"lte","value":"2"}]},)" +
        base + R"("id":"four","label":"four","table":"Deals","measure":"count"},)" + base +
        R"("id":"none","label":"none","table":"empty_t","measure":"count"},)" + base +
        R"("id":"big","label":"big","table":"big","measure":"max","column":"v"},)" + base +
        R"("id":"bad","label":"bad","table":"Nope","measure":"count"}]},{"id":"e","title":"Empty","metrics":[]}]})");
    ASSERT_TRUE(config.ok()) << config.error().message;
    const std::string answer = jr::to_compact_text(
        dashboard_evaluation_to_json(evaluate_dashboard_sections(config->sections, pools_)));
    EXPECT_EQ(
        answer,
        R"([{"id":"d","title":"Derived","metrics":[)"
        R"({"id":"ratio","label":"ratio","format":"percent","value":0.5,"error":null,"text":null},)"
        R"({"id":"zero","label":"zero","format":"percent","value":null,"error":"nothing to divide by yet","text":null},)"
        R"({"id":"sum","label":"sum","format":"percent","value":6.0,"error":null,"text":null},)"
        R"({"id":"diff","label":"diff","format":"percent","value":-2.0,"error":null,"text":null},)"
        R"({"id":"over","label":"over","format":"percent","value":null,"error":"the result isn't a usable number","text":null},)"
        R"({"id":"failed","label":"failed","format":"percent","value":null,"error":"depends on a metric that couldn't be computed","text":null},)"
        R"({"id":"chain","label":"chain","format":"percent","value":null,"error":"depends on a metric that no longer exists","text":null},)"
        R"({"id":"blank","label":"blank","format":"percent","value":null,"error":"depends on a metric that no longer exists","text":null}]},)"
        R"({"id":"b","title":"Base","metrics":[)"
        R"({"id":"two","label":"two","format":"number","value":2.0,"error":null,"text":null},)"
        R"({"id":"four","label":"four","format":"number","value":4.0,"error":null,"text":null},)"
        R"({"id":"none","label":"none","format":"number","value":0.0,"error":null,"text":null},)"
        R"({"id":"big","label":"big","format":"number","value":1e308,"error":null,"text":null},)"
        R"({"id":"bad","label":"bad","format":"number","value":null,"error":"[VALIDATION_ERROR] no table named 'Nope' in this pool","text":null}]},)"
        R"({"id":"e","title":"Empty","metrics":[]}])");
    EXPECT_EQ(jr::to_compact_text(dashboard_evaluation_to_json(evaluate_dashboard_sections({}, pools_))),
              "[]");
}

TEST_F(DashboardEvaluationTest, DayAndTimeResultsCarryTheirTextAndNoArithmetic) {
    const std::string base = R"({"kind":"base","pool_id":"typed","format":"number","table":"Events",)";
    auto metric = [&](const char* id, const char* measure, const char* column) {
        return base + R"("id":")" + id + R"(","label":")" + id + R"(","measure":")" + measure +
               R"(","column":")" + column + R"("})";
    };
    auto config = parse_dashboard_config(
        R"({"sections":[{"id":"s","title":"S","metrics":[)" + metric("last_day", "max", "day") + "," +
        metric("first_day", "min", "day") + "," + metric("last_at", "max", "stamp") + "," +
        metric("first_at", "min", "stamp") + "," + metric("late", "max", "tod") + "," +
        metric("days", "count_distinct", "day") + "," +
        R"({"kind":"base","pool_id":"typed","format":"number","table":"no_events","id":"none",)"
        R"("label":"none","measure":"max","column":"day"},)"
        R"({"kind":"derived","format":"number","id":"span","label":"span","left":"last_day","op":"subtract",)"
        R"("right":"first_day"},)"
        R"({"kind":"derived","format":"number","id":"per","label":"per","left":"days","op":"divide",)"
        R"("right":"none"}]}]})");
    ASSERT_TRUE(config.ok()) << config.error().message;
    const std::string answer = jr::to_compact_text(
        dashboard_evaluation_to_json(evaluate_dashboard_sections(config->sections, pools_)));
    EXPECT_EQ(
        answer,
        R"([{"id":"s","title":"S","metrics":[)"
        R"({"id":"last_day","label":"last_day","format":"number","value":19783.0,"error":null,"text":"2024-03-01"},)"
        R"({"id":"first_day","label":"first_day","format":"number","value":-1.0,"error":null,"text":"1969-12-31"},)"
        R"({"id":"last_at","label":"last_at","format":"number","value":1709281800250000.0,"error":null,)"
        R"("text":"2024-03-01T08:30:00.250Z"},)"
        R"({"id":"first_at","label":"first_at","format":"number","value":-1000.0,"error":null,)"
        R"("text":"1969-12-31T23:59:59.999Z"},)"
        R"({"id":"late","label":"late","format":"number","value":86399999000.0,"error":null,"text":"23:59:59.999"},)"
        R"({"id":"days","label":"days","format":"number","value":2.0,"error":null,"text":null},)"
        R"({"id":"none","label":"none","format":"number","value":0.0,"error":null,"text":null},)"
        R"({"id":"span","label":"span","format":"number","value":null,)"
        R"("error":"depends on a date or time, which isn't a number","text":null},)"
        R"({"id":"per","label":"per","format":"number","value":null,)"
        R"("error":"depends on a date or time, which isn't a number","text":null}]}])");
}

}  // namespace
}  // namespace quorvel
