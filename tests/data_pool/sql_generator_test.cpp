// The question-to-SQL generator: extraction from replies, join hints and the stored prompts, and the
// two-attempt loop with scripted replies over a real pool; then one run on a tiny model.
#include "data_pool/sql_generator.h"
#include "inference/engine.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/tiny_gguf.h"

#include <gtest/gtest.h>

#include <deque>

namespace quorvel {
namespace {

using testing::TempDir;

// Builds one schema column by hand, for the prompt and hint tests that need no database. The tests
// of the whole loop take their schema from real pool files instead, and script only the model's
// replies.
SchemaColumn col(std::string name, std::string type, std::vector<std::string> samples = {}) {
    return {std::move(name), std::move(type), std::move(samples)};
}

// The replies a test scripts, and every prompt the generator sent.
class ScriptedWriter : public SqlWriter {
  public:
    explicit ScriptedWriter(std::deque<Result<SqlReply>> replies) : replies_(std::move(replies)) {}
    // Notes the prompt before looking for a reply, so the number of prompts equals the number of
    // attempts, even when the script has run out.
    Result<SqlReply> write(const std::string& prompt) override {
        prompts.push_back(prompt);
        // Taking the front of an empty deque is undefined, so an attempt the test did not expect
        // gets an error that names the cause.
        if (replies_.empty()) return make_app_error(codes::kInference, "no reply scripted");
        // The reply has to be moved out before pop_front destroys it.
        Result<SqlReply> next = std::move(replies_.front());
        replies_.pop_front();
        return next;
    }
    std::vector<std::string> prompts;

  private:
    std::deque<Result<SqlReply>> replies_;
};

// The false says that the reply was not cut short by a cancel. The cancel test builds its reply by
// hand to set it to true.
Result<SqlReply> says(std::string text) {
    return SqlReply{std::move(text), false};
}

// The statement starts at the first SELECT or WITH in any case and ends before the first semicolon
// or closing fence. A repeated sql tag and a think section are dropped. A reply with neither word
// comes back as it is, which leaves the refusal to the read-only check.
TEST(SqlExtractionTest, OneStatementComesOutOfAReply) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"```sql\nSELECT \"Name\" FROM t\n```",                 "SELECT \"Name\" FROM t"},
        {"```sqlsql  select 1 ``` trailing words",              "select 1"},
        {"```\nSELECT 2;\n```",                                 "SELECT 2"},
        {"Here you go: SELECT a FROM t; -- and more",           "SELECT a FROM t"},
        {"WITH x AS (SELECT 1) SELECT * FROM x",                "WITH x AS (SELECT 1) SELECT * FROM x"},
        {"Sure! with totals as (select 1) select * from totals", "with totals as (select 1) select * from totals"},
        {"<think>DROP it all</think>\n  SELECT 3  ",            "SELECT 3"},
        {"no query at all",                                     "no query at all"},
        {"",                                                    ""},
    };
    // clang-format on
    for (const auto& [reply, statement] : cases)
        EXPECT_EQ(extract_sql_statement(reply), statement) << reply;
}

// Type names match in any case, and a precision such as (18,3) does not hide the DECIMAL before
// it. Dates and booleans are neither numbers nor text.
TEST(SqlPromptTest, ColumnKindsAndNames) {
    // clang-format off
    const std::vector<std::pair<std::string, ColumnKind>> kinds = {
        {"BIGINT", ColumnKind::Numeric}, {"interval", ColumnKind::Numeric}, {"DECIMAL(18,3)", ColumnKind::Numeric},
        {"VARCHAR", ColumnKind::Text},   {"text", ColumnKind::Text},        {"DATE", ColumnKind::Other},
        {"BOOLEAN", ColumnKind::Other},
    };
    // clang-format on
    for (const auto& [type, kind] : kinds)
        EXPECT_EQ(column_kind(type), kind) << type;
    EXPECT_EQ(normalize_name("Account_Id"), "accountid");
    // Accented letters are put in lower case and kept, while blanks, underscores and hyphens
    // disappear. That lets names spelled in different styles compare as equal.
    EXPECT_EQ(normalize_name("Été Name-2"), "éténame2");
    // Pins the length of the fixed rules, so an edit that changes it has to be confirmed here and
    // in the stored prompts.
    EXPECT_EQ(sql_prompt_rules().size(), 1034u);
}

// The firm hints come first: a column ending in Id points to the table named after the rest, where
// AccountId finds Accounts, CategoryId finds categories, and OwnerId finds Users. The likely hints
// follow, for equal names of the same kind, one pair of tables after another. Users.Name is a
// DOUBLE here, so it is paired with no other Name.
TEST(SqlPromptTest, JoinHintsFollowNamesAndKinds) {
    const std::vector<SchemaTable> tables = {
        {"Opportunity",
         {col("Id", "VARCHAR"), col("Name", "VARCHAR"), col("AccountId", "VARCHAR"),
          col("OwnerId", "VARCHAR"), col("CategoryId", "VARCHAR"), col("id", "VARCHAR")},
         std::nullopt,
         2},
        {"Accounts", {col("Id", "VARCHAR"), col("Name", "VARCHAR")}, std::nullopt, 1},
        {"Users", {col("ID", "VARCHAR"), col("Name", "DOUBLE")}, std::nullopt, 1},
        {"categories", {col("Id", "VARCHAR")}, std::nullopt, 1},
    };
    EXPECT_EQ(join_hints(tables),
              (std::vector<std::string>{
                  "\"Opportunity\".\"AccountId\" joins \"Accounts\".\"Id\" (each Opportunity "
                  "row's parent Account)",
                  "\"Opportunity\".\"OwnerId\" joins \"Users\".\"ID\" (each Opportunity row's "
                  "parent User)",
                  "\"Opportunity\".\"CategoryId\" joins \"categories\".\"Id\" (each "
                  "Opportunity row's parent Category)",
                  "\"Opportunity\".\"Id\" likely joins \"Accounts\".\"Id\"",
                  "\"Opportunity\".\"Name\" likely joins \"Accounts\".\"Name\"",
                  "\"Opportunity\".\"id\" likely joins \"Accounts\".\"Id\"",
                  "\"Opportunity\".\"Id\" likely joins \"Users\".\"ID\"",
                  "\"Opportunity\".\"id\" likely joins \"Users\".\"ID\"",
                  "\"Opportunity\".\"Id\" likely joins \"categories\".\"Id\"",
                  "\"Opportunity\".\"id\" likely joins \"categories\".\"Id\"",
                  "\"Accounts\".\"Id\" likely joins \"Users\".\"ID\"",
                  "\"Accounts\".\"Id\" likely joins \"categories\".\"Id\"",
                  "\"Users\".\"ID\" likely joins \"categories\".\"Id\"",
              }));
    EXPECT_TRUE(join_hints({tables[0]}).empty());  // one table: nothing to join
    EXPECT_FALSE(quoting_example({tables[0]}));    // no numeric column in the first table
    // The example is drawn from the first table alone: it groups by the text column ID and sums
    // the numeric Name. Above, with Opportunity alone, there is nothing to sum and so no example.
    EXPECT_EQ(
        quoting_example({tables[2], tables[0]}),
        "SELECT \"ID\", SUM(\"Name\") AS total FROM \"Users\" GROUP BY \"ID\" ORDER BY total DESC LIMIT 5");
    const std::string prompt = build_sql_prompt({tables[0]}, "q", {}, "2026-01-02", std::nullopt);
    // Without hints the heading is left out as well, so the model never sees an empty list.
    EXPECT_EQ(prompt.find("Likely relationships:"), std::string::npos);
    // The prompt stops right after "SQL:", so that the model carries on with the statement itself.
    EXPECT_TRUE(prompt.ends_with("\nQuestion: q\n\nSQL:"));
}

// The whole prompt for one pool (with a follow-up) and for two, as stored beside the tests.
TEST(SqlPromptTest, PromptsMatchTheStoredOnes) {
    // These samples appear in the stored prompts, so changing a value here means changing those
    // files too.
    std::vector<SchemaTable> one = {
        {"Opportunity",
         {col("Name", "VARCHAR", {"Big deal", std::string(41, 'x')}), col("AccountId", "VARCHAR", {"001A"}),
          col("Amount", "DOUBLE", {"1200.5", "50"}), col("StageName", "VARCHAR", {"Closed Won"}),
          col("CloseDate", "VARCHAR", {"2026-02-01"})},
         std::nullopt,
         12},
        {"Accounts", {col("Id", "VARCHAR", {"001A"}), col("Name", "VARCHAR", {"Acme"})}, std::nullopt, 3},
    };
    const std::vector<PriorTurn> history = {{"How many deals?", "SELECT count(*) FROM \"Opportunity\""}};
    const std::string one_pool =
        build_sql_prompt(one, "and the total amount?", history, "2026-03-01", std::nullopt);
    EXPECT_EQ(one_pool, testing::read_file(testing::test_data_dir() / "sql_prompts" / "one_pool.txt"));

    // A copy that differs only in its qualifiers, so the differences in the schema part of the
    // second prompt come from having two pools.
    std::vector<SchemaTable> two = one;
    two[0].qualifier = "pool0";
    two[1].qualifier = "pool1";
    // This time there is no history but an error from an earlier attempt, so the two prompts
    // together cover both optional sections.
    const std::string two_pools =
        build_sql_prompt(two, "Which account has the most won deals?", {}, "2026-03-01",
                         "[VALIDATION_ERROR] query must start with SELECT or WITH. Output only a single "
                         "read-only SELECT query.");
    // The whole text is compared, blanks and line breaks included.
    EXPECT_EQ(two_pools, testing::read_file(testing::test_data_dir() / "sql_prompts" / "two_pools.txt"));
}

class SqlGeneratorTest : public ::testing::Test {
  protected:
    // Writes a small pool with two tables that can be joined, then opens it the way a question
    // does. The schema given to the generator is therefore read from the file and not made up by
    // the test.
    void SetUp() override {
        auto db = duck::Database::open(file_.string());
        auto conn = duck::Connection::connect(*db);
        ASSERT_TRUE(
            conn->execute("CREATE TABLE \"Opportunity\" (\"Name\" VARCHAR, \"AccountId\" VARCHAR, \"Amount\" "
                          "DOUBLE); INSERT INTO \"Opportunity\" VALUES ('a', '1', 10), ('b', '1', 5);"
                          "CREATE TABLE \"Accounts\" (\"Id\" VARCHAR, \"Name\" VARCHAR);"
                          "INSERT INTO \"Accounts\" VALUES ('1', 'Acme');")
                .ok());
        auto engine = open_pool_files({file_});
        ASSERT_TRUE(engine.ok()) << engine.error().message;
        // The engine exists only once the file has been written and opened, hence the optional,
        // which SetUp fills.
        engine_.emplace(std::move(engine).value());
    }

    // The question and the date are fixed, so the tests can compare parts of the prompt word for
    // word.
    Result<GeneratedQuery> ask(ScriptedWriter& writer, const std::vector<PriorTurn>& history = {}) {
        return generate_pool_sql(writer, engine_->source, engine_->tables, "Total by account?", history,
                                 {"2026-03-01", kPoolQueryTimeLimit});
    }

    // The order of these members matters: file_ is made from dir_, and engine_ is destroyed first,
    // so the pool is closed before its directory goes away.
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "pool.duckdb";
    std::optional<PoolQueryEngine> engine_;
};

TEST_F(SqlGeneratorTest, AnAcceptedStatementRunsAsWritten) {
    ScriptedWriter writer(
        {says("```sql\nSELECT \"Name\", \"Amount\" FROM \"Opportunity\" ORDER BY 1;\n```")});
    auto answer = ask(writer);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // The fence and the semicolon are gone, and the rest is exactly what the model wrote.
    EXPECT_EQ(answer->sql, "SELECT \"Name\", \"Amount\" FROM \"Opportunity\" ORDER BY 1");
    // Amount is a DOUBLE, but whole values are shown without a fraction: 10 and not 10.0.
    EXPECT_EQ(answer->rows, (std::vector<std::vector<std::string>>{{"a", "10"}, {"b", "5"}}));
    // A statement that works ends the loop, so there is no second prompt.
    ASSERT_EQ(writer.prompts.size(), 1u);
    EXPECT_NE(writer.prompts[0].find("Today's date is 2026-03-01 (YYYY-MM-DD)."), std::string::npos);
}

TEST_F(SqlGeneratorTest, ARefusedStatementIsFedBackOnce) {
    // The first reply is a single statement but does not begin with SELECT or WITH, so it is
    // refused by the check before it can reach the data. The second counts the two rows, which are
    // still there.
    ScriptedWriter writer(
        {says("DELETE FROM \"Opportunity\""), says("SELECT count(*) AS n FROM \"Opportunity\"")});
    auto answer = ask(writer);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->rows[0][0], "2");
    ASSERT_EQ(writer.prompts.size(), 2u);
    // The refusal stands between the question and the closing "SQL:", so the retry carries the
    // whole first prompt plus the reason for the failure.
    EXPECT_TRUE(writer.prompts[1].ends_with(
        "\nQuestion: Total by account?\n\nYour previous attempt failed: [VALIDATION_ERROR] query must start "
        "with "
        "SELECT or WITH. Output only a single read-only SELECT query.\nFix it and output only the corrected "
        "SQL.\n\nSQL:"));
    EXPECT_EQ(writer.prompts[0].find("Your previous attempt failed"), std::string::npos);
}

// This statement passes the read-only check and fails only in the database. Accounts has no
// amount, but Opportunity has an Amount, and the search for it ignores case. The hint quotes the
// column as the model wrote it.
TEST_F(SqlGeneratorTest, AColumnFromAnotherTableGetsAHint) {
    ScriptedWriter writer(
        {says("SELECT \"amount\" FROM \"Accounts\""), says("SELECT \"Amount\" FROM \"Opportunity\"")});
    ASSERT_TRUE(ask(writer).ok());
    ASSERT_EQ(writer.prompts.size(), 2u);
    const std::string& retry = writer.prompts[1];
    const size_t failed =
        retry.find("Your previous attempt failed: invalid query: Binder Error: Referenced column ");
    // The position must be valid before it is used, because substr throws when it starts past the
    // end of the text.
    ASSERT_NE(failed, std::string::npos) << retry;
    // The search starts at the failure text, so the hint has to follow the database's message. The
    // wording of that message in between is not pinned.
    EXPECT_NE(
        retry.find(". The column \"amount\" is in table \"Opportunity\" - reference it there. Use only the "
                   "exact quoted column names from the schema.\n",
                   failed),
        std::string::npos)
        << retry.substr(failed);
}

TEST_F(SqlGeneratorTest, TwoFailuresModelErrorsAndCancelsEndTheCall) {
    // The two attempts fail in different ways, one in the database and one in the check, so the
    // final message shows which of them is reported.
    ScriptedWriter twice({says("SELECT nope FROM \"Accounts\""), says("hello")});
    auto failed = ask(twice);
    ASSERT_FALSE(failed.ok());
    // The code is the inference one even though the last reason was a validation error, which
    // survives only inside the message. The first failure is not mentioned.
    EXPECT_EQ(failed.error().code, codes::kInference);
    EXPECT_EQ(
        failed.error().message,
        "could not produce a working query: [VALIDATION_ERROR] query must start with SELECT or WITH. Output "
        "only a single read-only SELECT query.");

    // An error from the writer itself ends the call at once and comes through without the usual
    // prefix, since a new prompt could not mend a missing model.
    ScriptedWriter broken({Result<SqlReply>(make_app_error(codes::kInference, "no model loaded"))});
    EXPECT_EQ(ask(broken).error().message, "no model loaded");
    EXPECT_EQ(broken.prompts.size(), 1u);

    // A reply the cancel flag cut short is never run, and not retried.
    ScriptedWriter cancelled({SqlReply{"SELECT \"Name\" FROM \"Opportunity\"", true}, says("SELECT 1")});
    auto stopped = ask(cancelled);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "could not produce a working query: cancelled");
    // The second scripted reply was never asked for, so a cancel costs no further attempt.
    EXPECT_EQ(cancelled.prompts.size(), 1u);
}

TEST_F(SqlGeneratorTest, OnlyTheLastSixTurnsReachThePrompt) {
    std::vector<PriorTurn> history;
    // Seven turns are one more than the prompt takes, so exactly question 1 has to drop out.
    for (int i = 1; i <= 7; ++i)
        history.push_back({"question " + std::to_string(i), "SELECT " + std::to_string(i)});
    ScriptedWriter writer({says("SELECT 1")});
    ASSERT_TRUE(ask(writer, history).ok());
    const std::string& prompt = writer.prompts[0];
    EXPECT_EQ(prompt.find("- Q: question 1\n"), std::string::npos);
    // The heading is followed directly by question 2, which shows that the oldest turn is dropped
    // and the rest stay in order.
    EXPECT_NE(prompt.find("\nEarlier in this conversation:\n- Q: question 2\n  SQL: SELECT 2\n"),
              std::string::npos);
    // The latest turn stands right before the new question.
    EXPECT_NE(prompt.find("- Q: question 7\n  SQL: SELECT 7\n\nQuestion: Total by account?\n"),
              std::string::npos);
}

TEST_F(SqlGeneratorTest, AQuestionOverTwoPoolsJoinsAcrossThem) {
    const auto other = dir_ / "other.duckdb";
    {
        // The inner block ends the connection and the database before the file is opened again as
        // a pool.
        auto db = duck::Database::open(other.string());
        auto conn = duck::Connection::connect(*db);
        ASSERT_TRUE(conn->execute("CREATE TABLE contacts (\"AccountId\" VARCHAR, \"Name\" VARCHAR);"
                                  "INSERT INTO contacts VALUES ('1', 'Ada'), ('1', 'Bo');")
                        .ok());
    }
    // The qualifiers follow the order of this list: file_ becomes pool0 and the other file pool1.
    // The scripted statement and the expected hint depend on it.
    auto both = open_pool_files({file_, other});
    ASSERT_TRUE(both.ok()) << both.error().message;
    ScriptedWriter writer(
        {says("SELECT a.\"Name\", count(*) AS people FROM pool0.\"Accounts\" a JOIN "
              "pool1.contacts c ON c.\"AccountId\" = a.\"Id\" GROUP BY 1")});
    auto answer =
        generate_pool_sql(writer, both->source, both->tables, "People per account?", {}, {"2026-03-01"});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Both contacts belong to account 1, so the join across the two files gives one row with a
    // count of 2.
    EXPECT_EQ(answer->rows, (std::vector<std::vector<std::string>>{{"Acme", "2"}}));
    EXPECT_NE(writer.prompts[0].find("several data sources attached together"), std::string::npos);
    // The hint points from the table holding AccountId to the one holding Id, even though the
    // first is in the later pool, and both sides carry their qualifier.
    EXPECT_NE(
        writer.prompts[0].find("- pool1.\"contacts\".\"AccountId\" joins pool0.\"Accounts\".\"Id\" (each "
                               "contacts row's parent Account)\n"),
        std::string::npos);
}

// The real generation step on a tiny model whose greedy reply to the prompt is "SeLEct 1".
TEST_F(SqlGeneratorTest, ATinyModelWritesAStatementThatRuns) {
    testing::TinyGguf scripted;
    // Leaves room for the whole prompt with its rules and schema, as well as the reply.
    scripted.context_length = 4096;
    // The model picks each character from the one before it alone, so no character may occur
    // twice. SELECT has two E's, which would need two different successors, whereas the eight
    // characters of this mixed spelling are all different.
    const std::string reply = "SeLEct 1";
    // The prompt ends in "SQL:", so the colon is the character that has to start the reply.
    scripted.next[':'] = reply[0];
    for (size_t i = 0; i + 1 < reply.size(); ++i)
        scripted.next[static_cast<unsigned char>(reply[i])] = static_cast<unsigned char>(reply[i + 1]);
    // The last character leads to the end token. Without it the reply would have no set end, and
    // the default below gives any character outside the chain the same end.
    scripted.next[reply.back()] = testing::kTinyEos;
    scripted.next_default = testing::kTinyEos;
    ASSERT_TRUE(testing::write_tiny_gguf(dir_ / "tiny.gguf", scripted));

    AiState state;
    auto engine = get_or_init_ai_engine(state);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    auto model = llama::load_llama_model_file((dir_ / "tiny.gguf").string(), llama::cpu_model_params());
    ASSERT_TRUE(model.ok()) << model.error().message;
    ASSERT_TRUE((*engine)->replace_chat_model({"tiny", std::move(model).value(), 4096}).ok());

    // This form takes the engine itself instead of a writer, so the prompt really passes through
    // the model. The date and the time limit are left at their defaults.
    auto answer = generate_pool_sql(**engine, engine_->source, engine_->tables, "Anything?", {});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // The odd capitals come through untouched, which shows that the text was written by the model
    // and that the read-only check accepts SELECT in any case.
    EXPECT_EQ(answer->sql, "SeLEct 1");
    EXPECT_EQ(answer->rows, std::vector<std::vector<std::string>>{{"1"}});
}

}  // namespace
}  // namespace quorvel
