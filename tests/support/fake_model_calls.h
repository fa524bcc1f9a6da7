// Stand-ins for the local model in tests: a hashing embedder whose 768-float unit vectors put texts that
// share words near each other, and a scripted generator that answers from a list and records every prompt.
#pragma once

#include "assistant/assistant_model.h"
#include "knowledge/model_calls.h"

#include <atomic>
#include <condition_variable>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Each word (lower-cased ASCII letters and digits) adds ±1 at a dimension chosen by its hash; the sum is
// scaled to unit length. A text without words embeds as the unit vector on dimension 0.
std::vector<float> hashing_embedding(std::string_view text, size_t dimensions = 768);

struct HashingEmbedder {
    size_t dimensions = 768;
    std::optional<size_t> fail_on_call;  // 1-based: that call answers INFERENCE_ERROR "embedding failed"
    std::vector<std::string> texts;      // every text asked for, in order

    Result<std::vector<float>> embed(std::string_view text);
};

// A TextEmbedder over a shared HashingEmbedder (the caller keeps it to read what was asked).
TextEmbedder hashing_embedder(std::shared_ptr<HashingEmbedder> embedder);

struct GenerationCall {
    std::string prompt;
    float temperature = 0;
    std::uint32_t max_tokens = 0;
};

// One streamed reply: its token byte pieces in order, then the error that ends it, if any.
struct ScriptedStream {
    std::vector<std::string> pieces;
    std::optional<AppError> error;
    bool hold_after_first = false;  // after the first piece, waits for release() before going on
};

struct ScriptedGenerator {
    std::deque<Result<std::string>> replies;  // answered in order; "scripted reply" once they run out
    std::deque<ScriptedStream> streams;       // the streamed replies, in order
    std::vector<GenerationCall> calls;        // every generation, streamed or not, in call order
    std::mutex mutex;
    // Strict: a call with nothing left scripted fails with "no reply scripted" and counts as stray.
    bool strict = false;
    // Replies go through the engine's clean-up (reasoning removed, trimmed) as generate_text does.
    bool clean_up = false;
    int stray_calls = 0;
    int engines_created = 0;          // models handed out by scripted_model_source
    std::atomic<bool> cancel{false};  // the engine's flag: cleared when a generation begins

    Result<std::string> generate(std::string_view prompt, float temperature, std::uint32_t max_tokens);
    Status stream(std::string_view prompt, const GenerationParams& params, const TokenBytesSink& on_bytes);
    // A draft's generation: a scripted stream's pieces go to `on_text` one by one (the reply is their
    // join), else the next reply as one piece. Unlike the others it leaves `cancel` as it finds it, so a
    // cancel raised before it starts ends it with nothing, and one raised during a held stream with the
    // pieces so far.
    Result<std::string> write(std::string_view prompt, float temperature, std::uint32_t max_tokens,
                              const TextSink& on_text);

    // For a held stream: waits until its first piece went out, then lets it go on.
    void wait_until_held();
    void release();

  private:
    std::condition_variable gate_;
    bool held_ = false, released_ = false;
};

TextGenerator scripted_generator(std::shared_ptr<ScriptedGenerator> generator);
// The draft model over the script: `begin` clears its cancel, `stopped` reads it.
DraftModel scripted_draft_model(std::shared_ptr<ScriptedGenerator> generator);

// The assistant's model over the script: strict and cleaned up like the engine.
std::shared_ptr<ScriptedGenerator> assistant_script(std::deque<Result<std::string>> replies = {});
AssistantModel scripted_model(std::shared_ptr<ScriptedGenerator> generator);
AssistantModelSource scripted_model_source(std::shared_ptr<ScriptedGenerator> generator);

}  // namespace quorvel::testing
