// Owning wrappers over llama.cpp's C handles (model, context, batch, sampler chain), the one-time
// back-end start and the model-file loader shared by the chat and embedding loaders. Failures come back
// as the library's own short texts; callers put their step's INFERENCE_ERROR message around them.
#pragma once

#include "core/app_error.h"

#include <llama.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::llama {

struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextDeleter {
    void operator()(llama_context* ctx) const { llama_free(ctx); }
};
struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Model = std::unique_ptr<llama_model, ModelDeleter>;
using Context = std::unique_ptr<llama_context, ContextDeleter>;
using Sampler = std::unique_ptr<llama_sampler, SamplerDeleter>;

// A batch of one sequence with room for `capacity` tokens.
class Batch {
  public:
    explicit Batch(int32_t capacity);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void clear() { batch_.n_tokens = 0; }
    // "Insufficient Space of {capacity}" when full.
    Result<Unit> add(llama_token token, llama_pos pos, bool logits);
    int32_t size() const { return batch_.n_tokens; }
    const llama_batch& get() const { return batch_; }

  private:
    llama_batch batch_;
    int32_t capacity_;
};

// The CPU back end's compute threads, kept while one context works. Without a pool of its own a context
// starts and joins its threads on every decode, which takes longer than a small model's token.
struct ThreadPoolDeleter {
    void (*free)(ggml_threadpool_t) = nullptr;
    void operator()(ggml_threadpool* pool) const { free(pool); }
};
using ThreadPool = std::unique_ptr<ggml_threadpool, ThreadPoolDeleter>;

// A pool of `threads` compute threads, to be freed after the contexts it is attached to; null when the
// back end offers no pools, and a context then makes its own threads as before.
ThreadPool make_thread_pool(int threads);

// Loads every CPU variant beside the library (once per process), silences the library's log and starts
// the back end. Paired with `stop_backend`.
void start_backend();
void stop_backend();

// Default model parameters with 0 GPU layers and a silent progress callback.
llama_model_params cpu_model_params();

// "failed to convert path {} to str", "null byte in string {}", "null result from llama cpp".
Result<Model> load_llama_model_file(const std::string& path, const llama_model_params& params);

// Tokens of `text`, adding the special tokens the model asks for and parsing special-token text.
// The failure text is the reason alone ("nul byte found in provided data at position: {}").
Result<std::vector<llama_token>> tokenize(const llama_model* model, std::string_view text);

// The fewest tokens that `bytes` bytes of text can make with the model's vocabulary, found without
// reading the text. In a byte-level BPE or a SentencePiece vocabulary a token's text is never shorter
// than the bytes it stands for, so no token covers more bytes than the longest text holds. 0 for other
// vocabularies, which give no such bound (WordPiece turns a whole unknown word into one token).
std::uint64_t fewest_tokens(const llama_model* model, std::uint64_t bytes);
// The same with the longest token text known (longest_token_bytes): no scan of the vocabulary.
std::uint64_t fewest_tokens_given(std::uint64_t longest, std::uint64_t bytes);
// The byte length of the model's longest token text; 0 for vocabularies that give no bound (above).
std::uint64_t longest_token_bytes(const llama_model* model);

// The decode result as text: "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0",
// "Decode Error {}: unknown".
std::string decode_error_text(int32_t result);

}  // namespace quorvel::llama
