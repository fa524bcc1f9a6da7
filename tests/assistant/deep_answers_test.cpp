// Deep answers and reports over a real pool with scripted planning, SQL and writing: the plan reader,
// the steps that worked in plan order, progress events, the title rule and the fallbacks.
#include "assistant/deep_answers.h"
#include "assistant/reports.h"
#include "pool_fixture.h"
#include "support/fake_model_calls.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::kTopDealsSql;
using testing::scripted_model_source;

// Runs deep questions and reports from end to end, with scripted model replies but real queries
// against the fixture's pool. Replies are used up in call order: a plan, or for a free request a
// title and then a plan; one SQL reply for each planned question, with a second after a failed
// query; and last the written text. A script must follow that order exactly, and the number of
// recorded calls shows how far a run got. The plan reader, the figure table and the title rule are
// also tested alone, without a pool.
const SqlGenerationOptions kOptions{"2026-03-01", kPoolQueryTimeLimit};

TEST(PlanReaderTest, LeadingMarksGoAndShortLinesAreDropped) {
    const std::string reply =
        "1. What is the total amount by stage?\r\n"
        "- Which accounts have no open deals?\n"
        "3 largest deals by amount\n"
        "-----\n"
        "  \"Who owns the most deals?\"\n"
        "a b\n"
        "\xC2\xAB\xC3\xA9t\xC3\xA9 pipeline by month\n"  // « is a mark; é is a letter above U+00A9
        "What is the win rate?\n"
        "What is the average deal size?\n"
        "What is the average deal size?\n";
    // Only leading marks go, so the third line loses its "3 " while the closing quote of the
    // fourth stays. "-----" and "a b" are too short once stripped. The plan stops at six
    // questions: the average deal size would be the seventh and is cut.
    const std::vector<std::string> expected = {"What is the total amount by stage?",
                                               "Which accounts have no open deals?",
                                               "largest deals by amount",
                                               "Who owns the most deals?\"",
                                               "\xC3\xA9t\xC3\xA9 pipeline by month",
                                               "What is the win rate?"};
    EXPECT_EQ(read_plan(reply), expected);
    // Lines made only of digits and marks leave an empty plan, which is the case that ends in
    // "couldn't plan the report" below.
    EXPECT_TRUE(read_plan("1.\n- -\n12345\n").empty());
}

TEST(FigureTableTest, FifteenRowsAreShownAndTheRestCounted) {
    AnswerStep step{"q", "s", {"A", "B"}, {}};
    EXPECT_EQ(format_result_table(step), "A | B\n");
    for (int i = 0; i < 16; ++i)
        step.rows.push_back({std::to_string(i), "x"});
    // Sixteen rows numbered 0 to 15 go in. Rows 0 to 14 are printed and row 15 appears only in the
    // count, as "1 more rows".
    const std::string table = format_result_table(step);
    EXPECT_NE(table.find("14 | x\n\xE2\x80\xA6 (1 more rows)\n"), std::string::npos);
    EXPECT_EQ(table.find("15 | x"), std::string::npos);
    // Finding the text at position 0 means the figures begin with it, including the newline before
    // the heading.
    EXPECT_EQ(figures_text({step, step}).find("\n### q\nA | B\n"), 0u);
}

class DeepAnswerTest : public testing::PoolFixture {};

TEST_F(DeepAnswerTest, TheStepsThatWorkedAreKeptInPlanOrder) {
    // Names a table the pool does not have, so the query fails when it is run.
    const std::string bad = "SELECT nope FROM \"Missing\"";
    // In call order: the plan, one query for the first question, two failing ones for the second,
    // one for the third, and a blank text. A failed query gets one retry, which is why the bad one
    // is queued twice.
    auto script =
        assistant_script({std::string("1. First question?\n2. Second question?\n3. Third question?"),
                          std::string(kTopDealsSql), std::string(bad), std::string(bad),
                          std::string("SELECT COUNT(*) AS n FROM \"Opportunity\""), std::string("  ")});
    auto answer = answer_deep_question(scripted_model_source(script), pools_, {"p1"},
                                       "What should I focus on?", kOptions);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // The blank text is replaced by a fixed sentence, and the computed steps are still returned.
    EXPECT_EQ(answer->answer, "Here's what stands out in your data.");
    ASSERT_EQ(answer->steps.size(), 2u);
    EXPECT_EQ(answer->steps[0].question, "First question?");
    EXPECT_EQ(answer->steps[1].question, "Third question?");
    // The fixture's table has three rows, and results come back as text, so the count is "3" and
    // not a number.
    EXPECT_EQ(answer->steps[1].rows, (std::vector<std::vector<std::string>>{{"3"}}));
    // The fields for a single query stay empty in a deep answer, as its results are held in the
    // steps.
    EXPECT_TRUE(answer->sql.empty() && answer->columns.empty() && answer->rows.empty() && !answer->truncated);

    ASSERT_EQ(script->calls.size(), 6u);
    EXPECT_EQ(script->calls[0].temperature, 0.2f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);
    EXPECT_TRUE(
        script->calls[0].prompt.starts_with("You are planning a data report. Given the request and the "
                                            "schema, list up to 6 specific questions"));
    EXPECT_TRUE(
        script->calls[0].prompt.ends_with("\n\nReport request: What should I focus on?\n\nQuestions:"));
    const testing::GenerationCall& last = script->calls.back();
    EXPECT_EQ(last.temperature, 0.4f);
    EXPECT_EQ(last.max_tokens, 700u);
    EXPECT_TRUE(last.prompt.starts_with(
        "A salesperson asked: \"What should I focus on?\"\n\nHere are figures "
        "computed from THEIR data to answer it:\n\n### First question?\nName | Amount\n"));
    // The question that failed is left out of the writing prompt too, so the model is not asked
    // about figures that do not exist.
    EXPECT_EQ(last.prompt.find("Second question?"), std::string::npos);
}

TEST_F(DeepAnswerTest, NothingComputedOrNothingPlannedFails) {
    // Only the plan is scripted: with no question read from it, the run ends before any SQL is
    // asked for.
    auto unplanned = assistant_script({std::string("1.\n---\n")});
    EXPECT_EQ(
        answer_deep_question(scripted_model_source(unplanned), pools_, {"p1"}, "q", kOptions).error().message,
        "couldn't plan the report");
    const std::string bad = "SELECT nope FROM \"Missing\"";
    // The two bad queries use up both attempts at the only question. No written text is queued,
    // because the run fails before writing.
    auto failing = assistant_script({std::string("Only question here?"), bad, bad});
    EXPECT_EQ(
        answer_deep_question(scripted_model_source(failing), pools_, {"p1"}, "q", kOptions).error().message,
        "couldn't compute anything for that - the data may not fit the question");
}

TEST_F(DeepAnswerTest, AReportWhoseQueriesAllFailSendsFourProgressEventsThenTheError) {
    auto sink = std::make_shared<testing::RecordingSink>();
    const AppHandle app{sink, nullptr};
    const std::string bad = "SELECT nope FROM \"Missing\"";
    // The template brings four questions of its own, so no title or plan reply is queued, and two
    // attempts at each make eight calls. The request passed beside the template has no effect.
    auto script = assistant_script({bad, bad, bad, bad, bad, bad, bad, bad});
    auto report =
        build_report(scripted_model_source(script), app, pools_, {{"p1"}, "win_loss", "ignored"}, kOptions);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message,
              "couldn't compute any figures for this report - the data may not fit it");
    // One event for each question as it is worked on. The event for writing the report is missing
    // because that stage is not reached.
    ASSERT_EQ(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[0].first, "report:progress");
    EXPECT_EQ(sink->events[0].second, R"({"step":"How many rows are Closed Won versus Closed Lost?"})");
    EXPECT_EQ(script->calls.size(), 8u);
}

TEST_F(DeepAnswerTest, ARequestIsTitledPlannedComputedAndWritten) {
    auto sink = std::make_shared<testing::RecordingSink>();
    const AppHandle app{sink, nullptr};
    // In call order: the title, the plan, the query and an empty text. From the title only the
    // first line is used, without its quotes, "#" and final full stop.
    auto script = assistant_script({std::string("\"# Top deals review.\"\nmore"),
                                    std::string("Which deals are largest?"), std::string(kTopDealsSql),
                                    std::string("")});
    auto report = build_report(scripted_model_source(script), app, pools_,
                               {{"p1"}, std::nullopt, "top deals"}, kOptions);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->title, "Top deals review");
    // The empty text becomes this fixed sentence and the report still succeeds, since its figures
    // were computed.
    EXPECT_EQ(report->narrative, "The report could not be generated.");
    ASSERT_EQ(report->metrics.size(), 1u);
    EXPECT_EQ(report_result_to_json(*report).begin().key(), "title");
    // One event for the single question and one for the writing; making the title and the plan
    // sends none.
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[1].second, "{\"step\":\"Writing the report\xE2\x80\xA6\"}");
    EXPECT_EQ(script->calls[0].max_tokens, 24u);
    EXPECT_TRUE(
        script->calls[3].prompt.starts_with("Write a concise, well-structured management report titled "
                                            "\"Top deals review\" for a sales manager"));
    // The rows are the two largest deals of the fixture's pool, so the figures in the prompt come
    // from a query that really ran.
    EXPECT_TRUE(
        script->calls[3].prompt.ends_with("Figures:\n\n### Which deals are largest?\nName | Amount\nAcme | "
                                          "500\nGlobex | 300\n\n\n\nReport:"));
    EXPECT_EQ(script->calls[3].max_tokens, 1024u);

    // clang-format off
    for (const auto& [templ, request, message] : std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>>{
             {std::string(""), std::nullopt, "unknown report template"},
             {std::string("Win_loss"), std::nullopt, "unknown report template"},
             {std::nullopt, std::nullopt, "provide a template or a request"}}) {
        // clang-format on
        auto none = assistant_script();
        // An empty template name is not the same as no template: it is looked up and refused, and
        // so is a name in the wrong case. No replies are queued, as the refusal comes before the
        // model is needed.
        EXPECT_EQ(
            build_report(scripted_model_source(none), app, pools_, {{"p1"}, templ, request}).error().message,
            message);
    }
}

TEST(ReportTitleTest, TheModelsTitleOrTheRequest) {
    // Quotes and marks around the model's first line go, and the result is used if it is short
    // enough: 60 characters pass, while 61 characters or eleven words do not. Otherwise the
    // request is the title, whole at 48 characters and cut to 48 with an ellipsis at 49. It is not
    // trimmed, so "  padded  " keeps its spaces.
    const std::string request48(48, 'r');
    // clang-format off
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"  **Q3 pipeline health**  ", "req", "Q3 pipeline health"},
        {"'Win rates'.\nsecond line", "req", "Win rates"},
        {"one two three four five six seven eight nine ten eleven", "short request", "short request"},
        {std::string(61, 'x'), request48, request48},
        {std::string(60, 'x'), "req", std::string(60, 'x')},
        {"", request48 + "s", request48 + "\xE2\x80\xA6"},
        {"\"#.\"", "  padded  ", "  padded  "},
    };
    // clang-format on
    for (const auto& [reply, request, title] : cases)
        EXPECT_EQ(report_title(reply, request), title) << reply;
}

}  // namespace
}  // namespace quorvel
