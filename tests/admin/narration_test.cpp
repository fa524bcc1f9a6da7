// The narration pattern: short cuts that make no model, one generation with the fixed settings, blank
// replies replaced, failures passed on unchanged, and the prompt and amount writers.
#include "admin/narration.h"
#include "support/fake_model_calls.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;

Narration narration(std::optional<std::string> short_cut = std::nullopt) {
    Narration n;
    n.short_cut = std::move(short_cut);
    n.prompt = [] { return std::string("Findings:\n- 3 things\n\nRecommendation:"); };
    n.fallback = "Start with the biggest one.";
    return n;
}

TEST(NarrationTest, AShortCutAnswersWithoutMakingOrCallingAModel) {
    auto script = assistant_script();
    auto reply = run_narration(scripted_model_source(script), narration("Nothing to report."));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Nothing to report.");
    EXPECT_EQ(script->engines_created, 0);
    EXPECT_TRUE(script->calls.empty());
}

TEST(NarrationTest, OneGenerationAtTheFixedSettingsAndTheReplyUnchanged) {
    auto script = assistant_script({std::string("Nudge **Ann** first.\n\n- then Bob")});
    auto reply = run_narration(scripted_model_source(script), narration());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, "Nudge **Ann** first.\n\n- then Bob");
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].prompt, "Findings:\n- 3 things\n\nRecommendation:");
    EXPECT_FLOAT_EQ(script->calls[0].temperature, 0.4f);
    EXPECT_EQ(script->calls[0].max_tokens, 400u);
    EXPECT_EQ(script->engines_created, 1);
}

TEST(NarrationTest, ABlankReplyGivesTheFallback) {
    // clang-format off
    const std::vector<std::string> blanks = {
        "",
        " \n\t ",
        "<think>the owners are Ann and Bob</think>\n",
        "\u00a0\u3000",
    };
    // clang-format on
    for (const std::string& blank : blanks) {
        auto script = assistant_script({blank});
        auto reply = run_narration(scripted_model_source(script), narration());
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_EQ(*reply, "Start with the biggest one.") << "reply: " << blank;
    }
}

TEST(NarrationTest, AFailedGenerationIsTheAnswerWithNoFallback) {
    auto script = assistant_script({make_app_error(codes::kInference, "no model loaded")});
    auto reply = run_narration(scripted_model_source(script), narration());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), make_app_error(codes::kInference, "no model loaded"));
}

TEST(NarrationTest, AnEngineThatCannotStartFailsBeforeThePromptIsBuilt) {
    bool built = false;
    Narration n = narration();
    n.prompt = [&built] {
        built = true;
        return std::string("p");
    };
    AssistantModelSource broken = []() -> Result<AssistantModel> {
        return make_app_error(codes::kInference, "llama backend init failed: no device");
    };
    auto reply = run_narration(broken, std::move(n));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "llama backend init failed: no device");
    EXPECT_FALSE(built);
}

TEST(NarrationTest, ATaskThatDiesIsAnInferenceErrorNamingTheTask) {
    auto script = assistant_script({std::string("never asked")});
    Narration n = narration();
    n.prompt = []() -> std::string { throw std::runtime_error("prompt writer broke"); };
    auto reply = run_narration(scripted_model_source(script), std::move(n));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "INFERENCE_ERROR");
    EXPECT_EQ(reply.error().message.rfind("narration task failed: ", 0), 0u) << reply.error().message;
    EXPECT_NE(reply.error().message.find("prompt writer broke"), std::string::npos);
    EXPECT_TRUE(script->calls.empty());
}

TEST(NarrationTest, PromptHolesFillInOrderAndValuesAreNotRescanned) {
    // clang-format off
    EXPECT_EQ(fill_prompt("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
    EXPECT_EQ(fill_prompt("{}{}", {"{}", "x"}), "{}x");
    EXPECT_EQ(fill_prompt("only {} one {}", {"v"}), "only v one {}");
    EXPECT_EQ(fill_prompt("none", {"v"}), "none");
    EXPECT_EQ(fill_prompt("{} at the end: {}", {"", "z"}), " at the end: z");
    // clang-format on
}

TEST(NarrationTest, AmountsAreNearestWholeNumbersInPlainDigits) {
    // clang-format off
    EXPECT_EQ(whole_number_text(98765.4), "98765");
    EXPECT_EQ(whole_number_text(0.5), "1");
    EXPECT_EQ(whole_number_text(2.5), "3");
    EXPECT_EQ(whole_number_text(1234567.0), "1234567");
    EXPECT_EQ(whole_number_text(1e15), "1000000000000000");
    EXPECT_EQ(whole_number_text(-0.4), "0");
    EXPECT_EQ(whole_number_text(std::nan("")), "0");
    // clang-format on
}

}  // namespace
}  // namespace quorvel
