// The assistant on the real engine with a tiny model the test writes: a classification is always one of
// the six kinds, streamed pieces join to the returned and announced text and repeat on a rerun, a cancel
// after the first piece leaves a strict prefix, an enrichment classification that times out beside a
// reply leaves that reply whole, and a pool question ends in an answer or the generator's failure.
#include "assistant/classification.h"
#include "assistant/coach.h"
#include "assistant/pool_answers.h"
#include "assistant/streaming.h"
#include "inference/engine.h"
#include "knowledge/model_calls.h"
#include "pool_fixture.h"
#include "support/command_runner.h"
#include "support/recording_sink.h"
#include "support/tiny_gguf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

namespace quorvel {
namespace {

// Sets the engine's cancel flag when the first event arrives, as cancel_ai_generation would.
class CancellingSink : public testing::RecordingSink {
  public:
    explicit CancellingSink(AiEngine& engine) : engine_(engine) {}
    Status deliver(const std::string& name, const std::string& payload) override {
        engine_.cancel.store(true);
        return RecordingSink::deliver(name, payload);
    }

  private:
    AiEngine& engine_;
};

// On the reply's first piece, starts `on_first` once (on the thread that generates the reply).
class FirstPieceSink : public testing::RecordingSink {
  public:
    explicit FirstPieceSink(std::function<void()> on_first) : on_first_(std::move(on_first)) {}
    Status deliver(const std::string& name, const std::string& payload) override {
        if (on_first_) std::exchange(on_first_, nullptr)();
        return RecordingSink::deliver(name, payload);
    }

  private:
    std::function<void()> on_first_;
};

// Coach material that is always there; records each message it is asked to search for.
class SourcedPlaybook : public CoachPlaybook {
  public:
    Result<bool> has_sources() override { return true; }
    Status prepare() override { return ok_status(); }
    std::vector<std::string> passages(std::string_view message) override {
        searched.emplace_back(message);
        return {"Open with a question."};
    }
    std::vector<std::string> searched;
};

class AssistantEngineTest : public testing::PoolFixture {
  protected:
    void SetUp() override {
        PoolFixture::SetUp();
        engine_ = get_or_init_ai_engine(*state_).value();
        // Says "x" and stops, so every reply is short.
        testing::TinyGguf brief;
        brief.next = {{'x', testing::kTinyEos}};
        brief.next_default = 'x';
        load(brief);
    }
    void load(const testing::TinyGguf& options) {
        const auto file = dir_ / ("chat" + std::to_string(++models_) + ".gguf");
        ASSERT_TRUE(testing::write_tiny_gguf(file, options));
        auto model = llama::load_llama_model_file(file.string(), llama::cpu_model_params());
        ASSERT_TRUE(model.ok()) << model.error().message;
        ASSERT_TRUE(engine_->replace_chat_model({"tiny", std::move(model).value(), 4096}).ok());
    }
    void TearDown() override {
        engine_.reset();
        state_->engine.lock().value()->reset();  // frees the back end for the next engine
    }

    std::shared_ptr<AiState> state_ = std::make_shared<AiState>();
    std::shared_ptr<AiEngine> engine_;
    int models_ = 0;
};

TEST_F(AssistantEngineTest, ClassificationGivesOneOfTheSixKinds) {
    const std::vector<std::string> kinds = {"data", "deep", "report", "draft", "chart", "chat"};
    for (const char* message : {"Hello", "Plot my pipeline by month"}) {
        auto category = classify_assistant_message(engine_model(engine_), message, true);
        ASSERT_TRUE(category.ok()) << category.error().message;
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), *category), kinds.end()) << *category;
    }
}

TEST_F(AssistantEngineTest, AHugeMessageIsRefusedBeforeAnyPromptPathReadsIt) {
    const std::string message(10u << 20, 'q');
    auto too_long = [](size_t bytes) {
        return make_app_error(codes::kInference, "prompt (" + std::to_string(bytes) +
                                                     " bytes) exceeds context window (4096 tokens)");
    };
    auto category = classify_assistant_message(engine_model(engine_), message, true);
    ASSERT_FALSE(category.ok());
    EXPECT_EQ(category.error(), too_long(classification_prompt(message).size()));

    // The coach refuses it before the knowledge base is searched with the whole message.
    SourcedPlaybook playbook;
    auto coached = coach_reply(playbook, engine_model_source(state_), message, {});
    ASSERT_FALSE(coached.ok());
    EXPECT_EQ(coached.error(), too_long(coach_prompt(message, {}, {}).size()));
    EXPECT_TRUE(playbook.searched.empty());

    // A streamed generation, and its prompt check alone (a limit of 0 tokens).
    auto sink = std::make_shared<testing::RecordingSink>();
    for (std::uint32_t max_tokens : {24u, 0u}) {
        auto streamed = stream_generation(engine_model(engine_), {sink, nullptr}, "c", message,
                                          {0.0f, 0.95f, 0, max_tokens}, "m1");
        ASSERT_FALSE(streamed.ok()) << max_tokens;
        EXPECT_EQ(streamed.error(), too_long(message.size())) << max_tokens;
    }
}

TEST_F(AssistantEngineTest, StreamedPiecesJoinToTheTextAndACancelLeavesAPrefix) {
    testing::TinyGguf looping;  // "a" after "a", one piece per token
    looping.next = {{'a', 'a'}};
    looping.next_default = 'a';
    load(looping);
    const GenerationParams greedy{0.0f, 0.95f, 0, 24};
    auto sink = std::make_shared<testing::RecordingSink>();
    auto first = stream_generation(engine_model(engine_), {sink, nullptr}, "c", "Once upon", greedy, "m1");
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_FALSE(first->text.empty());
    std::string joined;
    for (const auto& [name, payload] : sink->events)
        if (name == "chat:stream:c") joined += nlohmann::json::parse(payload)["delta"].get<std::string>();
    EXPECT_EQ(joined, first->text);
    EXPECT_EQ(nlohmann::json::parse(sink->events.back().second)["text"], first->text);
    auto again = stream_generation(engine_model(engine_), {sink, nullptr}, "c", "Once upon", greedy, "m2");
    EXPECT_EQ(again->text, first->text);

    auto cancelling = std::make_shared<CancellingSink>(*engine_);
    auto cut =
        stream_generation(engine_model(engine_), {cancelling, nullptr}, "c", "Once upon", greedy, "m3");
    ASSERT_TRUE(cut.ok());
    EXPECT_LT(cut->text.size(), first->text.size());
    EXPECT_TRUE(first->text.starts_with(cut->text));

    auto none = stream_generation(engine_model(engine_), {sink, nullptr}, "c", "Once upon",
                                  {0.0f, 0.95f, 0, 0}, "m4");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->text, "");
    const std::string long_prompt(20000, 'q');
    EXPECT_TRUE(stream_generation(engine_model(engine_), {sink, nullptr}, "c", long_prompt, greedy, "m5")
                    .error()
                    .message.starts_with("prompt ("));
}

TEST_F(AssistantEngineTest, AClassificationTimeOutLeavesAConcurrentReplyWhole) {
    testing::TinyGguf looping;
    looping.next = {{'a', 'a'}};
    looping.next_default = 'a';
    load(looping);
    const GenerationParams greedy{0.0f, 0.95f, 0, 48};
    auto plain = std::make_shared<testing::RecordingSink>();
    auto whole = stream_generation(engine_model(engine_), {plain, nullptr}, "c", "Once upon", greedy, "m1");
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_EQ(whole->text.size(), 48u);

    // While the reply runs, an enrichment classification waits for the model and its time runs out,
    // as the run's limit does: its own cancel is raised.
    const CancellableGenerator classify = engine_cancellable_generator(engine_);
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    std::optional<Result<std::string>> classified;
    std::thread classification;
    auto sink = std::make_shared<FirstPieceSink>([&] {
        classification =
            std::thread([&] { classified = classify("Classify this page", 0.0f, 64, *timed_out); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        timed_out->store(true);
    });
    auto reply = stream_generation(engine_model(engine_), {sink, nullptr}, "c", "Once upon", greedy, "m2");
    classification.join();
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->text, whole->text);
    ASSERT_TRUE(classified && classified->ok());
    EXPECT_EQ(**classified, "");  // given up before it had the model
}

TEST_F(AssistantEngineTest, APoolQuestionEndsInAnAnswerOrTheGeneratorsFailure) {
    const std::string before = pool_bytes();
    auto answer = answer_pool_question(engine_model_source(state_), pools_, {{"p1"}, "Top deals?", {}});
    if (answer.ok()) {
        EXPECT_FALSE(answer->sql.empty());
        EXPECT_FALSE(answer->answer.empty());
    } else {
        EXPECT_TRUE(answer.error().message.starts_with("could not produce a working query: "))
            << answer.error().message;
    }
    EXPECT_EQ(pool_bytes(), before);

    testing::CommandRunner runner;
    runner.states().manage(state_);
    auto result =
        runner.call("generate_ai",
                    {{"conversationId", "x"}, {"prompt", "Once upon"}, {"maxTokens", 4}, {"temperature", 0}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)["message_id"].get<std::string>().size(), 36u);
}

}  // namespace
}  // namespace quorvel
