// The inference engine: the one place local language models live. It holds at most one chat model and
// one embedding model, generates text from a plain-text prompt and embeds one text as a unit vector.
// Every call blocks (run it on the blocking pool); every failure is INFERENCE_ERROR with the message the
// function names. A cancelled generation is not a failure: it answers the text produced so far.
#pragma once

#include "core/app_error.h"
#include "inference/guarded_slot.h"
#include "inference/llama_handles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kEmbeddingModelId = "nomic-embed-text-v1.5-q8";

struct LoadedModel {
    std::string id;
    llama::Model model;
    // Both the context size and the batch size of every context made for this model.
    std::uint32_t context_length = 0;
    // The byte length of the longest token text (llama::longest_token_bytes), taken once at load so a long
    // prompt's length check scans no vocabulary; absent, the check takes it from the model.
    std::optional<std::uint64_t> longest_token = std::nullopt;
};

struct GenerationParams {
    float temperature = 0.0f;  // 0 or below: greedy
    float top_p = 0.95f;
    std::uint32_t seed = 0;
    std::uint32_t max_tokens = 0;  // 0 does not stop the loop early
};

class AiEngine {
  public:
    // Starts the library back end; "llama backend init failed: BackendAlreadyInitialized" when another
    // engine owns it.
    static Result<std::shared_ptr<AiEngine>> create();
    ~AiEngine();
    AiEngine(const AiEngine&) = delete;
    AiEngine& operator=(const AiEngine&) = delete;

    GuardedSlot<std::optional<LoadedModel>> chat_slot;
    GuardedSlot<std::optional<LoadedModel>> embedding_slot;
    // The Stop of the generations that watch no cancel of their own.
    std::atomic<bool> cancel{false};

    // Puts `model` in the chat slot, freeing the one it held; "model lock poisoned" (the new model is
    // freed) when the slot is poisoned.
    Status replace_chat_model(LoadedModel model);
    // The chat model's id from a copy kept beside the slot, so asking never waits for a generation.
    std::optional<std::string> chat_model_id() const;

  private:
    AiEngine() = default;
    mutable std::mutex id_mutex_;
    std::optional<std::string> chat_id_;
};

// The application-wide model state (argument key "state").
struct AiState {
    GuardedSlot<std::shared_ptr<AiEngine>> engine;
    // Set by cancel_ai_download; cleared when a download starts; read before each received piece.
    std::atomic<bool> download_cancel{false};
    // Model ids being downloaded now: a second download of the same id would share its partial file.
    std::mutex downloads_mutex;
    std::set<std::string> downloads_running;
    // Restores of the active model run one at a time, so two at once load the model once.
    std::mutex restore_mutex;
};

// Creates the engine on first use ("ai state poisoned", "llama backend init failed: {}").
Result<std::shared_ptr<AiEngine>> get_or_init_ai_engine(AiState& state);
// The engine when one exists; never creates one.
std::shared_ptr<AiEngine> peek_ai_engine(AiState& state);

// The id in the chat slot; nothing when the slot is empty or poisoned.
std::optional<std::string> loaded_chat_model_id(const AiEngine& engine);

std::string add_no_think_suffix(const AiEngine& engine, std::string_view prompt);

// Refuses a prompt too long for the model's context whatever its text, before anything reads it: one
// whose bytes make at least context_length tokens even if every token were the vocabulary's longest
// (llama::fewest_tokens), "prompt ({} bytes) exceeds context window ({} tokens)". A prompt that passes
// is tokenised and counted against the context as before.
Status check_prompt_length(const LoadedModel& loaded, std::string_view prompt);

// Top-k 40, top-p, temperature and a seeded draw; a greedy choice alone at temperature 0 or below.
llama::Sampler build_sampler_chain(const GenerationParams& params);

// The token's text (at most 256 bytes; control tokens give none).
std::string token_to_piece(const llama_model* model, llama_token token);

// One generation on the chat slot, without the no-think suffix or think-tag stripping (the streaming
// generation and the SQL generator add those themselves). `on_text`, when given, sees each piece of
// text as it leaves the UTF-8 buffer. Without `own_cancel` it clears the engine's cancel flag before
// waiting for the slot and stops when that flag is raised. With `own_cancel` the generation stops only
// when that flag is raised (also while it waits for the slot: it then answers nothing) and leaves the
// engine's flag alone, so its cancel reaches no other generation and no other cancel reaches it (given
// the engine's own flag, it watches cancel_ai_generation without clearing a Stop that came before). The
// flag is also watched while the prompt is decoded, so a long prompt read is cut short too.
Result<std::string> run_generation(AiEngine& engine, std::string_view prompt, const GenerationParams& params,
                                   const std::function<void(std::string_view)>& on_text = {},
                                   const std::atomic<bool>* own_cancel = nullptr);

// The no-think suffix, run_generation with {temperature, 0.95, 0, max_tokens}, think tags stripped;
// `on_text` sees the pieces as they are written, before the stripping.
Result<std::string> generate_text(AiEngine& engine, std::string_view prompt, float temperature,
                                  std::uint32_t max_tokens, const std::atomic<bool>* own_cancel = nullptr,
                                  const std::function<void(std::string_view)>& on_text = {});

// The unit-length, mean-pooled embedding of one text's first context_length tokens.
Result<std::vector<float>> embed_texts(AiEngine& engine, std::string_view text);

// Loads the embedding model once ("failed to load embedding model '{}': {}").
Status load_embedding_model(AiState& state, const std::string& path);

}  // namespace quorvel
