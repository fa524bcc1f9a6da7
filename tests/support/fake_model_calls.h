// Stand-ins for the local model in tests: a hashing embedder whose 768-float unit vectors put texts that
// share words near each other, and a scripted generator that answers from a list and records every prompt.
#pragma once

#include "knowledge/model_calls.h"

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

struct ScriptedGenerator {
    std::deque<Result<std::string>> replies;  // answered in order; "scripted reply" once they run out
    std::vector<GenerationCall> calls;
    std::mutex mutex;

    Result<std::string> generate(std::string_view prompt, float temperature, std::uint32_t max_tokens);
};

TextGenerator scripted_generator(std::shared_ptr<ScriptedGenerator> generator);

}  // namespace quorvel::testing
