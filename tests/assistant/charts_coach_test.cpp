// Chart answers over a real pool, PNG saving with its refusals, and the coach's prompt with and without
// a playbook.
#include "assistant/charts.h"
#include "assistant/coach.h"
#include "pool_fixture.h"
#include "support/fake_model_calls.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;

// Adds nothing of its own; the fixture supplies pools_, where the tests find the pool "p1".
class ChartTest : public testing::PoolFixture {};

// The model is asked for SQL only. The chart type, axis and series follow from the result's
// columns: the date becomes x, the two numeric columns become series, and the question serves as
// the title.
TEST_F(ChartTest, ADateColumnGivesALineOverTheAmounts) {
    auto script = assistant_script({std::string(
        "SELECT \"CloseDate\", \"Amount\", \"Amount\" * 2 AS \"Double\" FROM \"Opportunity\" ORDER BY 1")});
    auto chart = answer_chart_question(scripted_model_source(script), pools_, {"p1"}, "Amount by close date",
                                       {"2026-03-01", kPoolQueryTimeLimit});
    ASSERT_TRUE(chart.ok()) << chart.error().message;
    const nlohmann::ordered_json json = chart_answer_to_json(*chart);
    // Comparing the dumped text works because ordered_json keeps keys in insertion order; a plain
    // json object would sort them.
    EXPECT_EQ(
        json["spec"].dump(),
        R"({"chart_type":"line","x":"CloseDate","series":["Amount","Double"],"title":"Amount by close date"})");
    EXPECT_EQ(json["rows"][0][0], "2026-01-05");
    // A single call shows that the first SQL was accepted without a retry and that the spec needed
    // no further model call.
    EXPECT_EQ(script->calls.size(), 1u);
}

TEST(SavePngTest, OnlyCanonicalBase64OfPngBytesAtAFullPathIsWritten) {
    testing::TempDir dir;
    const std::string target = (dir / "chart.png").string();
    // The existing file serves two purposes: it provokes the refusal to overwrite, and its content
    // shows whether any refused call touched it.
    testing::write_file(target, "old");
    const std::string png = "iVBORw0KGgoAAA==";  // the signature and two zero bytes
    // clang-format off
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {target, "iVBORw0KGgoAAA",   "invalid image data: not valid base64 with canonical padding"},  // unpadded
        {target, "iVBORw0KGgoAAB==", "invalid image data: not valid base64 with canonical padding"},  // stray low bits
        {target, "iVBO Rw0KGgoAAA==", "invalid image data: not valid base64 with canonical padding"},
        {target, "R0lGODlhAQABAA==", "invalid image data: not a PNG image"},
        {"chart.png", png,           "couldn't save the image: the path is not absolute"},
        {(dir / "missing" / "chart.png").string(), png, "couldn't save the image: "},
        {target, png, "couldn't save the image: " + target + " already exists"},  // without the user's yes
    };
    // clang-format on
    for (const auto& [path, data, message] : refused) {
        // Without a third argument an existing file is refused, so replacing one has to be
        // requested explicitly.
        const Status saved = save_png_file(path, data);
        ASSERT_FALSE(saved.ok()) << data;
        EXPECT_EQ(saved.error().code, "IO_ERROR");
        // Only the beginning is compared, because for the missing directory the rest of the
        // message isn't fixed here.
        EXPECT_TRUE(saved.error().message.starts_with(message)) << saved.error().message;
    }
    EXPECT_EQ(testing::read_file(target), "old");
    ASSERT_TRUE(save_png_file(target, png, WhenExists::Replace).ok());
    // The length of 10 is given explicitly, since a plain C string would end at the first of the
    // two zero bytes.
    EXPECT_EQ(testing::read_file(target), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    // One entry in the directory means that neither the refusals nor the replacement left a
    // temporary file behind, and that "missing" was not created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// An in-memory playbook whose `texts` decide both whether it has sources and what it finds. It
// records its calls, so a test can tell which steps coach_reply took.
class FakePlaybook : public CoachPlaybook {
  public:
    Result<bool> has_sources() override { return !texts.empty(); }
    Status prepare() override {
        ++prepared;
        return ok_status();
    }
    std::vector<std::string> passages(std::string_view message) override {
        asked.emplace_back(message);
        return texts;
    }
    std::vector<std::string> texts;
    std::vector<std::string> asked;
    int prepared = 0;
};

TEST(CoachTest, ThePlaybookIsPlacedOnlyWhenPassagesAreFound) {
    const std::vector<CoachTurn> history = {{"user", "I lost a deal"}, {"assistant", "Tell me more."}};
    FakePlaybook none;
    // Both coach calls share this script: the first takes the real answer, the second the reply
    // that is nothing but whitespace.
    auto script = assistant_script({std::string("Open with a question."), std::string("\n ")});
    EXPECT_EQ(*coach_reply(none, scripted_model_source(script), "How do I open a call?", history),
              "Open with a question.");
    // Without sources the playbook is neither prepared nor searched, which spares that work on
    // every message.
    EXPECT_EQ(none.prepared, 0);
    EXPECT_TRUE(none.asked.empty());

    FakePlaybook two;
    two.texts = {"  Lead with the customer's goal.\n", "Ask three open questions."};
    // A blank reply is replaced by a fixed sentence, so the user never gets an empty message.
    EXPECT_EQ(*coach_reply(two, scripted_model_source(script), "How do I open a call?", history),
              "Let me think about that - could you give me a bit more detail?");
    EXPECT_EQ(two.prepared, 1);
    ASSERT_EQ(script->calls.size(), 2u);
    // The whole prompt is compared with a stored text, so any change to its wording or spacing
    // means updating these files as well.
    EXPECT_EQ(script->calls[0].prompt,
              testing::read_file(testing::test_data_dir() / "assistant_prompts" / "coach_no_playbook.txt"));
    EXPECT_EQ(script->calls[1].prompt,
              testing::read_file(testing::test_data_dir() / "assistant_prompts" / "coach_two_passages.txt"));
    EXPECT_EQ(script->calls[1].temperature, 0.7f);
    EXPECT_EQ(script->calls[1].max_tokens, 512u);
}

TEST(CoachTest, AThrowingTaskIsNamed) {
    FakePlaybook none;
    // The return type must be spelled out, as a lambda that only throws would be deduced to return
    // void.
    AssistantModelSource throwing = []() -> Result<AssistantModel> { throw std::runtime_error("boom"); };
    auto reply = coach_reply(none, throwing, "hi", {});
    ASSERT_FALSE(reply.ok());
    // The exception is caught inside coach_reply and comes back as an ordinary error, so callers
    // need only check the result.
    EXPECT_EQ(reply.error().code, "INFERENCE_ERROR");
    EXPECT_TRUE(reply.error().message.starts_with("coach task failed: ")) << reply.error().message;
}

}  // namespace
}  // namespace quorvel
