// The two calls on the local model that the knowledge base makes, held as values so tests hand in a
// hashing embedder or a scripted generator, with the ones backed by the shared engine.
#pragma once

#include "core/app_error.h"
#include "inference/engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One text in, its unit-length embedding out (INFERENCE_ERROR from the engine).
using TextEmbedder = std::function<Result<std::vector<float>>(std::string_view text)>;
// A prompt, a temperature and a limit of new tokens in, the reply out (INFERENCE_ERROR from the engine).
using TextGenerator =
    std::function<Result<std::string>(std::string_view prompt, float temperature, std::uint32_t max_tokens)>;
// The same, for a generation that ends once `cancel` is raised and that no other cancel reaches.
using CancellableGenerator = std::function<Result<std::string>(
    std::string_view prompt, float temperature, std::uint32_t max_tokens, const std::atomic<bool>& cancel)>;

// Receives each piece of a reply (whole characters) as the model writes it.
using TextSink = std::function<void(std::string_view text)>;

// The chat model as a draft writes with it, stopped by the engine's Stop (cancel_ai_generation).
struct DraftModel {
    // Clears the Stop. From then on a Stop ends the draft, also one pressed before the model writes
    // (while the material is searched or another generation holds the model).
    std::function<void()> begin;
    // generate_text with every piece also handed to `on_text` as it is written; a Stop since `begin`
    // ends it with the text so far (nothing when it came before the first token).
    std::function<Result<std::string>(std::string_view prompt, float temperature, std::uint32_t max_tokens,
                                      const TextSink& on_text)>
        write;
    // Whether a Stop came since `begin`.
    std::function<bool()> stopped;
};

// embed_texts on the engine's embedding slot.
TextEmbedder engine_embedder(std::shared_ptr<AiEngine> engine);
// generate_text on the engine's chat slot.
TextGenerator engine_generator(std::shared_ptr<AiEngine> engine);
// generate_text on the engine's chat slot with a cancel of its own.
CancellableGenerator engine_cancellable_generator(std::shared_ptr<AiEngine> engine);
// generate_text on the engine's chat slot, watching the engine's cancel flag without clearing it.
DraftModel engine_draft_model(std::shared_ptr<AiEngine> engine);

}  // namespace quorvel
