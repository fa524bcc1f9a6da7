// Pool questions over a real pool with scripted SQL and narration: the narration prompts byte for byte,
// the generator's retry in call order, hostile SQL leaving the pool untouched, and the pool check
// failing before any model is started.
#include "assistant/pool_answers.h"
#include "inference/engine.h"
#include "pool_fixture.h"
#include "support/command_runner.h"
#include "support/fake_model_calls.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::kTopDealsSql;
using testing::scripted_model;
using testing::scripted_model_source;

// Covers the wording of query results and the whole path from a question through generated SQL to
// a narrated answer. The narration test uses rows built by deals(), while the pool tests run
// scripted SQL against the fixture's real file and compare its bytes before and after. Replies are
// taken in order: the SQL, a second SQL if the first fails, then the narration. The last test goes
// through the commands and looks at the engine state afterwards.
std::string stored_prompt(const std::string& name) {
    return testing::read_file(testing::test_data_dir() / "assistant_prompts" / name);
}

// Builds a result without running a query. Row i is "Deal i" with i * 100, so deals(30) ends in
// "Deal 30 | 3000". The truncated flag is only copied; it does not shorten the rows.
GeneratedQuery deals(size_t count, bool truncated = false) {
    GeneratedQuery query;
    query.sql = "SELECT 1";
    query.columns = {"Name", "Amount"};
    for (size_t i = 1; i <= count; ++i)
        query.rows.push_back({"Deal " + std::to_string(i), std::to_string(i * 100)});
    query.truncated = truncated;
    return query;
}

TEST(NarrationTest, PromptsCapsAndFallbacks) {
    auto script = assistant_script(
        {std::string(" "), std::string(""), std::string("Deal 1 leads."), std::string("Fine.")});
    const AssistantModel model = scripted_model(script);
    // A blank reply has two fallbacks: this one when the query found no rows, and another when
    // there was data to describe. The token limit depends on the same choice, 128 without rows and
    // 512 with them.
    EXPECT_EQ(*narrate_query_result(model, "Which deals are owned by inactive users?", deals(0)),
              "Nothing in your data matches that.");
    EXPECT_EQ(*narrate_query_result(model, "What are my biggest deals?", deals(31)),
              "Here's what your data shows.");
    // Thirty rows is the most a prompt shows, so exactly 30 must carry no "more rows" note. The 31
    // rows above are the first size to need one.
    EXPECT_EQ(*narrate_query_result(model, "q", deals(30)), "Deal 1 leads.");
    EXPECT_EQ(*narrate_query_result(model, "q", deals(1000, true)), "Fine.");
    ASSERT_EQ(script->calls.size(), 4u);
    EXPECT_EQ(script->calls[0].prompt, stored_prompt("narration_no_rows.txt"));
    EXPECT_EQ(script->calls[0].max_tokens, 128u);
    EXPECT_EQ(script->calls[1].prompt, stored_prompt("narration_31_rows.txt"));
    EXPECT_EQ(script->calls[1].max_tokens, 512u);
    EXPECT_EQ(script->calls[1].temperature, 0.3f);
    EXPECT_NE(script->calls[2].prompt.find("Deal 30 | 3000\n\nAnswer in plain"), std::string::npos);
    EXPECT_EQ(script->calls[2].prompt.find("more rows"), std::string::npos);
    // 1000 rows less the 30 shown leaves 970. The number comes from the rows in the result, even
    // though the result is marked as truncated.
    EXPECT_NE(script->calls[3].prompt.find("\xE2\x80\xA6 (970 more rows)\n\nAnswer"), std::string::npos);

    // An error from the model is passed on as it is; the fallback sentences are only for blank
    // replies.
    auto failing = assistant_script({make_app_error(codes::kInference, "no model loaded")});
    EXPECT_EQ(narrate_query_result(scripted_model(failing), "q", deals(2)).error().message,
              "no model loaded");
}

class PoolQuestionTest : public testing::PoolFixture {};

TEST_F(PoolQuestionTest, RealRowsComeBackWithTheNarrationAfterOneRetry) {
    const std::string before = pool_bytes();
    // The DROP is refused, the second reply is a working query, and the third is the narration,
    // which makes the three calls checked below.
    auto script = assistant_script({std::string("DROP TABLE \"Opportunity\""), std::string(kTopDealsSql),
                                    std::string("Acme is the largest at 500.")});
    std::vector<PriorTurn> history;
    // Ten earlier turns go in and the last six are sent, questions 5 to 10. The checks below test
    // both sides of that edge: question 4 is absent and question 5 is present.
    for (int i = 1; i <= 10; ++i)
        history.push_back({"question " + std::to_string(i), "SELECT " + std::to_string(i)});
    auto answer = answer_pool_question(scripted_model_source(script), pools_, {{"p1"}, "Top deals?", history},
                                       {"2026-03-01", kPoolQueryTimeLimit});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Compares the whole JSON text, so the order of the keys counts too. Amounts are strings
    // although the column is a DOUBLE, and steps is empty for a single-query answer.
    EXPECT_EQ(
        data_answer_to_json(*answer).dump(),
        std::string(R"({"sql":")") +
            "SELECT \\\"Name\\\", \\\"Amount\\\" FROM \\\"Opportunity\\\" ORDER BY " +
            R"(\"Amount\" DESC LIMIT 2","columns":["Name","Amount"],"rows":[["Acme","500"],["Globex","300"]],)" +
            R"("truncated":false,"answer":"Acme is the largest at 500.","steps":[]})");
    ASSERT_EQ(script->calls.size(), 3u);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);
    EXPECT_EQ(script->calls[0].temperature, 0.0f);
    EXPECT_EQ(script->calls[0].prompt.find("question 4"), std::string::npos);
    EXPECT_NE(script->calls[0].prompt.find("question 5"), std::string::npos);
    EXPECT_NE(script->calls[1].prompt, script->calls[0].prompt);  // the refusal goes back to the model
    EXPECT_EQ(script->calls[2].max_tokens, 512u);
    EXPECT_EQ(script->stray_calls, 0);
    EXPECT_EQ(pool_bytes(), before);
}

TEST_F(PoolQuestionTest, TwoFailedAttemptsEndTheQuestionWithoutANarration) {
    const std::string before = pool_bytes();
    // Two different failures use up the two attempts: a statement that would delete rows, and a
    // valid SELECT on a table that does not exist. No third reply is queued because no narration
    // follows.
    auto script = assistant_script(
        {std::string("DELETE FROM \"Opportunity\""), std::string("SELECT * FROM \"Missing\"")});
    auto answer = answer_pool_question(scripted_model_source(script), pools_, {{"p1"}, "Wipe it", {}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, "INFERENCE_ERROR");
    EXPECT_TRUE(answer.error().message.starts_with("could not produce a working query: "))
        << answer.error().message;
    EXPECT_EQ(script->calls.size(), 2u);
    EXPECT_EQ(pool_bytes(), before);
}

TEST_F(PoolQuestionTest, TheCommandsCheckThePoolsBeforeAnyEngineStarts) {
    testing::CommandRunner runner(db_);
    // The test keeps its own pointer to the state it hands to the runner, so it can look for an
    // engine after the calls.
    auto state = std::make_shared<AiState>();
    runner.states().manage(state);
    // clang-format off
    const std::vector<std::pair<std::string, Json>> calls = {
        {"ask_data_pool",  {{"poolIds", Json::array()}, {"question", "q"}, {"history", Json::array()}}},
        {"answer_deep",    {{"poolIds", {"p1", "gone"}}, {"question", "q"}}},
        {"generate_report", {{"poolIds", {"gone"}}, {"template", "win_loss"}}},
        {"generate_chart", {{"poolIds", {"p1", "gone"}}, {"question", "q"}}},
    };
    // clang-format on
    for (const auto& [name, args] : calls) {
        // One missing pool is enough to fail, even beside the existing p1. ask_data_pool is given
        // an empty list and so gets the message about selecting a pool.
        auto result = runner.call(name, args);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(result.error().message, name == "ask_data_pool" ? "select at least one data pool"
                                                                  : "a selected data pool no longer exists");
    }
    // Still null after all four commands, so none of them got as far as starting an engine.
    EXPECT_EQ(peek_ai_engine(*state), nullptr);
    // The pool here is valid, but the earlier turn has only its question. The arguments are
    // refused while being decoded, before the command itself runs.
    auto refused = runner.run("ask_data_pool",
                              {{"poolIds", {"p1"}}, {"question", "q"}, {"history", {{{"question", "x"}}}}});
    EXPECT_FALSE(refused.decoded);
}

}  // namespace
}  // namespace quorvel
