// The inference engine on tiny models the tests write: generation limits, repeatability, cancel (the
// engine's and a generation's own, also during a long prompt read), embeddings of a non-causal model,
// and the text rules around a generation.
#include "inference/engine.h"
#include "inference/text_steps.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::TinyGguf;

// One engine for the suite: the library back end belongs to one engine at a time.
class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        state_ = new AiState();
        engine_ = new std::shared_ptr<AiEngine>(get_or_init_ai_engine(*state_).value());
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete state_;
        delete dir_;
    }

    static AiEngine& engine() { return **engine_; }

    // Writes a model and puts it in the chat slot under `id` with the given context.
    static void load_chat(const TinyGguf& options, std::uint32_t context_length,
                          const std::string& id = "tiny") {
        auto path = *dir_ / ("chat-" + std::to_string(counter_++) + ".gguf");
        ASSERT_TRUE(testing::write_tiny_gguf(path, options));
        auto model = llama::load_llama_model_file(path.string(), llama::cpu_model_params());
        ASSERT_TRUE(model.ok()) << model.error().message;
        ASSERT_TRUE(engine().replace_chat_model({id, std::move(model).value(), context_length}).ok());
    }

    static TinyGguf looping() {
        TinyGguf o;
        o.next = {{'a', 'a'}};
        o.next_default = 'a';
        return o;
    }

    static inline TempDir* dir_ = nullptr;
    static inline AiState* state_ = nullptr;
    static inline std::shared_ptr<AiEngine>* engine_ = nullptr;
    static inline int counter_ = 0;
};

TEST_F(EngineTest, GenerationIsRepeatableAtAnyTemperature) {
    load_chat(TinyGguf{}, 512);
    for (float temperature : {0.0f, 0.8f}) {
        auto first = generate_text(engine(), "hello there", temperature, 24);
        auto second = generate_text(engine(), "hello there", temperature, 24);
        ASSERT_TRUE(first.ok()) << first.error().message;
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(*first, *second) << temperature;
    }
}

TEST_F(EngineTest, TokenLimitsAndTheContextWindowBoundTheOutput) {
    load_chat(looping(), 64);
    struct Case {
        std::string prompt;
        std::uint32_t max_tokens;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"b", 1, "a"},
        {"b", 3, "aaa"},
        {"b", 0, std::string(64, 'a')},               // 0 runs to the full context: 63 decoded + 1
        {std::string(63, 'b'), 0, "aa"},               // one token below the window: at most 2
        {"", 5, ""},                                   // no tokens: nothing is sampled
    };
    // clang-format on
    for (const Case& c : cases) {
        auto text = generate_text(engine(), c.prompt, 0.0f, c.max_tokens);
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(*text, c.expected) << c.prompt.size() << " / " << c.max_tokens;
    }
    auto full = generate_text(engine(), std::string(64, 'b'), 0.0f, 5);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(),
              make_app_error(codes::kInference, "prompt (64 tokens) exceeds context window (64)"));
}

TEST_F(EngineTest, APromptTooLongForTheContextWhateverItsTextIsRefusedBeforeItIsRead) {
    load_chat(looping(), 4096);
    // The tiny vocabulary's longest text is "<|endoftext|>", 13 bytes: 4,095 of them are 4,095 tokens
    // and fit, so the bound refuses nothing that would fit; one byte more cannot fit whatever it holds.
    const std::string control = "<|endoftext|>";
    std::string fits;
    for (int i = 0; i < 4095; ++i)
        fits += control;
    ASSERT_EQ(fits.size(), 53235u);
    EXPECT_EQ(llama::fewest_tokens((*engine().chat_slot.lock().value())->model.get(), fits.size()), 4095u);
    auto read = generate_text(engine(), fits, 0.0f, 1);
    ASSERT_TRUE(read.ok()) << read.error().message;

    struct Case {
        size_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {53235, "prompt (53235 tokens) exceeds context window (4096)"},  // tokenised and counted
        {53236, "prompt (53236 bytes) exceeds context window (4096 tokens)"},
        {10u << 20, "prompt (10485760 bytes) exceeds context window (4096 tokens)"},
    };
    for (const Case& c : cases) {
        auto refused = generate_text(engine(), std::string(c.bytes, 'q'), 0.0f, 1);
        ASSERT_FALSE(refused.ok()) << c.bytes;
        EXPECT_EQ(refused.error(), make_app_error(codes::kInference, c.message));
    }
}

TEST_F(EngineTest, FailuresNameTheirStep) {
    AiState state;
    auto engine_again = AiEngine::create();
    ASSERT_FALSE(engine_again.ok());
    EXPECT_EQ(engine_again.error().message, "llama backend init failed: BackendAlreadyInitialized");

    load_chat(looping(), 64);
    auto nul = generate_text(engine(), std::string("abc\0d", 5), 0.0f, 2);
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().message, "tokenize failed: nul byte found in provided data at position: 3");
}

TEST_F(EngineTest, ACancelFromAnotherThreadEndsTheGenerationWithItsText) {
    load_chat(looping(), 4096);
    engine().cancel.store(true);  // a cancel before the start is undone by the start
    int pieces = 0;
    auto text = run_generation(engine(), "b", GenerationParams{0.0f, 0.95f, 0, 0}, [&](std::string_view) {
        if (++pieces == 2) std::thread([&] { engine().cancel.store(true); }).join();
    });
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "aa");
}

TEST_F(EngineTest, AGenerationsOwnCancelEndsItAndNoOther) {
    load_chat(looping(), 4096);
    const GenerationParams forty{0.0f, 0.95f, 0, 40};
    // A classification holds the model and a reply waits behind it; the classification's time-out
    // ends the classification, and the reply that follows is whole.
    std::atomic<bool> timed_out{false};
    std::optional<Result<std::string>> reply;
    std::thread replying;
    int pieces = 0;
    auto classified = run_generation(
        engine(), "b", GenerationParams{0.0f, 0.95f, 0, 0},
        [&](std::string_view) {
            if (++pieces != 2) return;
            replying = std::thread([&] { reply = run_generation(engine(), "b", forty); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reply waits for the slot
            timed_out.store(true);
        },
        &timed_out);
    replying.join();
    ASSERT_TRUE(classified.ok()) << classified.error().message;
    EXPECT_EQ(*classified, "aa");
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(**reply, std::string(40, 'a'));

    // The Assistant's Stop (the engine's flag) leaves a generation with a cancel of its own whole.
    std::atomic<bool> own{false};
    pieces = 0;
    auto kept = run_generation(
        engine(), "b", forty,
        [&](std::string_view) {
            if (++pieces == 2) engine().cancel.store(true);
        },
        &own);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, std::string(40, 'a'));
    EXPECT_TRUE(engine().cancel.load());  // left for the generation it was meant for
}

TEST_F(EngineTest, ACancelBreaksOffALongPromptReadWithoutAnError) {
    TinyGguf wide = looping();  // wide enough that reading a long prompt takes a while
    wide.n_embd = 256;
    wide.n_head = 8;
    wide.n_head_kv = 8;
    wide.n_layer = 4;
    wide.n_ff = 1024;
    load_chat(wide, 4096);
    const std::string prompt(4000, 'b');
    const GenerationParams one{0.0f, 0.95f, 0, 1};
    auto started = std::chrono::steady_clock::now();
    auto whole = run_generation(engine(), prompt, one);
    const auto read = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_EQ(*whole, "a");

    // A Stop a tenth of the way into the read ends the call long before the read would have ended.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(read / 10);
        stop.store(true);
    });
    started = std::chrono::steady_clock::now();
    auto cut = run_generation(engine(), prompt, one, {}, &stop);
    const auto cut_after = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_TRUE(cut.ok()) << cut.error().message;
    EXPECT_EQ(*cut, "");
    EXPECT_LT(cut_after, read / 2) << std::chrono::duration<double>(read).count() << " s read";

    // The context is made afresh for every generation: the next one reads its prompt whole again.
    auto again = run_generation(engine(), "b", one);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, "a");
}

TEST_F(EngineTest, ACharacterSplitOverTwoTokensComesOutOnceWhole) {
    TinyGguf split;
    split.next = {{0xC3, 0xA9}, {0xA9, testing::kTinyEos}};
    split.next_default = 0xC3;
    load_chat(split, 64);
    std::vector<std::string> pieces;
    auto text = run_generation(engine(), "x", GenerationParams{0.0f, 0.95f, 0, 10},
                               [&](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "\xC3\xA9");
    EXPECT_EQ(pieces, std::vector<std::string>{"\xC3\xA9"});
}

TEST_F(EngineTest, NoThinkSuffixFollowsTheLoadedId) {
    load_chat(looping(), 64, "qwen3.5-4b-q5_k_m");
    EXPECT_EQ(add_no_think_suffix(engine(), "Q"), "Q\n<think>\n\n</think>\n\n");
    load_chat(looping(), 64, "Qwen3-4b");
    EXPECT_EQ(add_no_think_suffix(engine(), "Q"), "Q");
    EXPECT_EQ(loaded_chat_model_id(engine()), "Qwen3-4b");
}

TEST_F(EngineTest, EmbeddingsOfANonCausalModelAreUnitVectorsOfTheKeptTokens) {
    auto missing = embed_texts(engine(), "text");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "no embedding model loaded");

    TinyGguf embedder;
    embedder.causal = false;
    embedder.context_length = 8192;  // the loader keeps at most 2,048
    auto path = *dir_ / "embed.gguf";
    ASSERT_TRUE(testing::write_tiny_gguf(path, embedder));
    ASSERT_TRUE(load_embedding_model(*state_, path.string()).ok());
    const llama_model* first_model = nullptr;
    {
        auto slot = engine().embedding_slot.lock();
        first_model = (**slot)->model.get();
        EXPECT_EQ((**slot)->context_length, 2048u);
    }
    ASSERT_TRUE(load_embedding_model(*state_, "/nonexistent.gguf").ok());  // already loaded: not reloaded
    EXPECT_EQ((**engine().embedding_slot.lock())->model.get(), first_model);

    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "hello ";  // 600 tokens: above the default physical batch of 512
    auto vector = embed_texts(engine(), long_text);
    ASSERT_TRUE(vector.ok()) << vector.error().message;
    ASSERT_EQ(vector->size(), 64u);
    double sum = 0;
    for (float v : *vector)
        sum += double(v) * v;
    EXPECT_NEAR(sum, 1.0, 1e-4);

    auto nothing = embed_texts(engine(), "");
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message, "nothing to embed");
}

TEST_F(EngineTest, ATextLongerThanTheContextEmbedsItsFirstTokens) {
    TinyGguf embedder;
    embedder.causal = false;
    embedder.seed = 7;
    auto path = *dir_ / "embed-512.gguf";
    ASSERT_TRUE(testing::write_tiny_gguf(path, embedder));
    auto model = llama::load_llama_model_file(path.string(), llama::cpu_model_params());
    ASSERT_TRUE(model.ok());
    {
        auto slot = engine().embedding_slot.lock();
        **slot = LoadedModel{kEmbeddingModelId, std::move(model).value(), 512};
    }
    const std::string head(512, 'a');  // one byte token per letter
    const std::string longer = head + std::string(100, 'b');
    auto a = embed_texts(engine(), head);
    auto b = embed_texts(engine(), longer);
    ASSERT_TRUE(a.ok() && b.ok());
    for (size_t i = 0; i < a->size(); ++i)
        EXPECT_NEAR((*a)[i], (*b)[i], 1e-5) << i;
}

TEST(TextStepsTest, StripThinkTags) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"<think>a</think>b</think>  answer ", "answer"},
        {" before <think> never closed", "before"},
        {"<think>only reasoning", ""},
        {"  plain reply\n", "plain reply"},
        {"</think>", ""},
    };
    // clang-format on
    for (const auto& [in, out] : cases)
        EXPECT_EQ(strip_think_tags(in), out) << in;
}

TEST(TextStepsTest, DrainUtf8PrefixHoldsBackIncompleteAndInvalidSequences) {
    struct Case {
        std::string pending, out, left;
    };
    // clang-format off
    const Case cases[] = {
        {"abc", "abc", ""},
        {"a\xC3", "a", "\xC3"},                         // first half of é
        {"\xC3\xA9z", "\xC3\xA9z", ""},
        {"\xE2\x82", "", "\xE2\x82"},                   // two of the three bytes of €
        {"ok\xFFmore", "ok", "\xFFmore"},               // invalid byte holds back what follows
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", ""},
        {"\xED\xA0\x80", "", "\xED\xA0\x80"},           // a surrogate is not valid UTF-8
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string pending = c.pending, out;
        drain_utf8_prefix(pending, out);
        EXPECT_EQ(out, c.out) << c.pending;
        EXPECT_EQ(pending, c.left) << c.pending;
    }
}

TEST(TextStepsTest, NoThinkSuffixOnlyForLowerCaseQwen3) {
    // clang-format off
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"qwen3.5-4b-q5_k_m", true},
        {"my-qwen3", true},
        {"Qwen3-4b", false},
        {"granite4.1-8b-q4_k_m", false},
        {std::nullopt, false},
    };
    // clang-format on
    for (const auto& [id, suffixed] : cases)
        EXPECT_EQ(prompt_with_no_think_suffix(id, "P"), suffixed ? "P\n<think>\n\n</think>\n\n" : "P")
            << id.value_or("(none)");
}

}  // namespace
}  // namespace quorvel
