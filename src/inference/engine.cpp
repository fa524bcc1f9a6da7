// The inference engine: engine creation, generation and embedding over llama.cpp.
#include "inference/engine.h"

#include "core/utf8.h"
#include "inference/hardware.h"
#include "inference/text_steps.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Creates the engine, fills its two model slots, and generates text or embeds it through
// llama.cpp. A load puts a LoadedModel into a slot; run_generation and embed_texts then hold that
// slot until they return, so a swap waits for the work under way. Each of those calls builds its
// own context from the model's context_length, so no tokens carry over between calls. A prompt
// passes a cheap byte check, the tokeniser and one batch decode before the sampling loop starts.
std::atomic<bool> g_backend_initialised{false};  // the library back end is process-wide

AppError inference_error(std::string message) {
    return make_app_error_owned(codes::kInference, std::move(message));
}

AppError prefixed(const std::string& prefix, const AppError& reason) {
    return inference_error(prefix + reason.message);
}

// A context of the model's whole window, with the prompt decoded in one logical batch.
llama_context_params whole_window_params(std::uint32_t n_ctx) {
    llama_context_params cparams = llama_context_default_params();
    cparams.n_ctx = n_ctx;
    // llama_decode takes at most n_batch tokens in one call, and decode_prompt hands over the
    // whole prompt at once.
    cparams.n_batch = n_ctx;
    if (auto threads = compute_threads_setting()) {
        cparams.n_threads = *threads;
        cparams.n_threads_batch = *threads;
    }
    return cparams;
}

// Puts the whole prompt into the batch from position 0, asking for the last token's output, and decodes it.
Status decode_prompt(llama_context* ctx, llama::Batch& batch, const std::vector<llama_token>& tokens,
                     const char* decode_failure) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        // Three tokens get the flags false, false, true: sampling needs only the output that
        // follows the last one. Both callers turn away an empty token list first, so there is a
        // last token.
        auto added = batch.add(tokens[i], static_cast<llama_pos>(i), i + 1 == tokens.size());
        if (!added.ok()) return prefixed("batch add failed: ", added.error());
    }
    // Every nonzero result counts as a failure, a decode broken off by the abort callback
    // included; run_generation tells that case apart by reading its cancel flag.
    if (int32_t rc = llama_decode(ctx, batch.get()); rc != 0)
        return inference_error(decode_failure + llama::decode_error_text(rc));
    return ok_status();
}

}  // namespace

Result<std::shared_ptr<AiEngine>> AiEngine::create() {
    bool expected = false;
    // The test and the claim are one atomic step, so of two callers racing here just one starts
    // the back end. The claim lasts until the destructor clears it.
    if (!g_backend_initialised.compare_exchange_strong(expected, true))
        return inference_error("llama backend init failed: BackendAlreadyInitialized");
    llama::start_backend();
    return std::shared_ptr<AiEngine>(new AiEngine());
}

AiEngine::~AiEngine() {
    // The order matters: models are freed while the back end still runs, and the flag is cleared
    // last so that a new engine cannot start it while this one is stopping it.
    if (auto slot = chat_slot.lock()) (*slot)->reset();
    if (auto slot = embedding_slot.lock()) (*slot)->reset();
    llama::stop_backend();
    g_backend_initialised.store(false);
}

Status AiEngine::replace_chat_model(LoadedModel model) {
    auto slot = chat_slot.lock();
    if (!slot) return inference_error("model lock poisoned");
    // Copied now because the move into the slot leaves model.id unspecified.
    std::string id = model.id;
    **slot = std::move(model);
    // Taken while the slot is still held, so two swaps in a row update the slot and the id copy in
    // the same order and the copy cannot end up naming the other model.
    std::lock_guard lock(id_mutex_);
    chat_id_ = std::move(id);
    return ok_status();
}

std::optional<std::string> AiEngine::chat_model_id() const {
    if (chat_slot.poisoned()) return std::nullopt;
    std::lock_guard lock(id_mutex_);
    return chat_id_;
}

Result<std::shared_ptr<AiEngine>> get_or_init_ai_engine(AiState& state) {
    // The lock is held through creation, so two first callers get the same engine. A failed
    // creation stores nothing, and the next call tries again.
    auto held = state.engine.lock();
    if (!held) return inference_error("ai state poisoned");
    if (**held) return **held;
    QV_TRY_ASSIGN(auto engine, AiEngine::create());
    **held = engine;
    return engine;
}

std::shared_ptr<AiEngine> peek_ai_engine(AiState& state) {
    auto held = state.engine.lock();
    if (!held) return nullptr;
    return **held;
}

std::optional<std::string> loaded_chat_model_id(const AiEngine& engine) {
    return engine.chat_model_id();
}

std::string add_no_think_suffix(const AiEngine& engine, std::string_view prompt) {
    return prompt_with_no_think_suffix(loaded_chat_model_id(engine), prompt);
}

Status check_prompt_length(const LoadedModel& loaded, std::string_view prompt) {
    const std::uint32_t n_ctx = loaded.context_length;
    // Fewer bytes than the context holds tokens could fit whatever they are; nothing to measure.
    if (prompt.empty() || prompt.size() < n_ctx) return ok_status();
    // The fallback scans the vocabulary, which the length stored at load avoids.
    const std::uint64_t longest =
        loaded.longest_token ? *loaded.longest_token : llama::longest_token_bytes(loaded.model.get());
    // With a longest token of 16 bytes, 160,000 bytes need at least 10,000 tokens and are refused
    // by a window of 8,192. 16,000 bytes might be only 1,000 tokens, so they pass on to the exact
    // count in run_generation.
    if (llama::fewest_tokens_given(longest, prompt.size()) < n_ctx) return ok_status();
    return inference_error("prompt (" + std::to_string(prompt.size()) + " bytes) exceeds context window (" +
                           std::to_string(n_ctx) + " tokens)");
}

llama::Sampler build_sampler_chain(const GenerationParams& params) {
    llama::Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    // Greedy choice ignores top_p and seed, and it keeps a zero temperature away from the
    // temperature step, which divides by it.
    if (params.temperature <= 0.0f) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
        return chain;
    }
    // The chain applies its samplers in the order added: the first ones narrow and reshape the
    // candidates, and the draw must come last because it picks the token. The chain owns what is
    // added and frees it.
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(params.top_p, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(params.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(params.seed));
    return chain;
}

std::string token_to_piece(const llama_model* model, llama_token token) {
    char buffer[256];
    const int32_t n =
        llama_token_to_piece(llama_model_get_vocab(model), token, buffer, sizeof buffer, 0, false);
    // A negative result means the text did not fit the buffer; like a token without text, it gives
    // an empty string.
    if (n <= 0) return {};
    std::string_view piece(buffer, static_cast<size_t>(n));
    // Cut at the first NUL; without one, find returns npos and the whole piece is kept. The piece
    // may end inside a UTF-8 character, so callers must buffer it.
    return std::string(piece.substr(0, piece.find('\0')));
}

Result<std::string> run_generation(AiEngine& engine, std::string_view prompt, const GenerationParams& params,
                                   const std::function<void(std::string_view)>& on_text,
                                   const std::atomic<bool>* own_cancel) {
    // Cleared before the wait for the slot, so this call does not wipe out a Stop raised while it
    // waits.
    if (!own_cancel) engine.cancel.store(false);
    const std::atomic<bool>& cancel = own_cancel ? *own_cancel : engine.cancel;
    // Held until the function returns, which keeps the model pointer below valid. on_text
    // therefore runs under this lock, and a slow callback holds up the next generation.
    auto slot = engine.chat_slot.lock();
    if (!slot) return inference_error("model lock poisoned");
    if (!**slot) return inference_error("no model loaded");
    // Given up while it waited for the slot: not even the prompt is worth decoding.
    if (own_cancel && own_cancel->load()) return std::string();
    const LoadedModel& loaded = ***slot;
    llama_model* model = loaded.model.get();
    const std::uint32_t n_ctx = loaded.context_length;
    // Before the context is made and the prompt tokenised: a huge prompt takes seconds to tokenise.
    QV_TRY_STATUS(check_prompt_length(loaded, prompt));

    llama_context_params cparams = whole_window_params(n_ctx);
    // A cancel also breaks off a decode in progress, so a Stop during a long prompt read ends at once.
    cparams.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    // The library wants a plain void pointer; the callback only reads through it, so dropping
    // const changes nothing.
    cparams.abort_callback_data = const_cast<std::atomic<bool>*>(&cancel);
    // One pool serves both prompt and single-token decoding, so it takes the larger thread count.
    // It is declared before the context so that it is destroyed after it.
    const llama::ThreadPool threads =
        llama::make_thread_pool(std::max(cparams.n_threads, cparams.n_threads_batch));
    llama::Context ctx(llama_init_from_model(model, cparams));
    if (!ctx) return inference_error("context creation failed: null reference from llama.cpp");
    if (threads) llama_attach_threadpool(ctx.get(), threads.get(), threads.get());

    auto tokens = llama::tokenize(model, prompt);
    if (!tokens.ok()) return prefixed("tokenize failed: ", tokens.error());
    if (tokens->empty()) return std::string();
    const auto n_prompt = static_cast<std::uint32_t>(tokens->size());
    // A prompt that exactly fills the window is refused too, so at least one position is left for
    // the reply.
    if (n_prompt >= n_ctx)
        return inference_error("prompt (" + std::to_string(n_prompt) + " tokens) exceeds context window (" +
                               std::to_string(n_ctx) + ")");

    llama::Batch batch(static_cast<int32_t>(n_ctx));
    if (auto decoded = decode_prompt(ctx.get(), batch, *tokens, "prompt decode failed: "); !decoded.ok()) {
        if (cancel.load()) return std::string();  // broken off by the cancel: nothing written yet
        return decoded.error();
    }

    llama::Sampler sampler = build_sampler_chain(params);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // Positions left for the reply. With a window of 10 and a prompt of 8, two reply tokens are
    // decoded at positions 8 and 9; a third is still sampled and delivered, and then the loop ends
    // because it has no position to be decoded at.
    const std::uint32_t remaining = n_ctx - n_prompt;
    std::string output, pending;
    for (std::uint32_t j = 0;;) {
        if (cancel.load()) break;
        // The index is that of the last token in the latest batch, the one whose output was asked
        // for: the prompt's last token at first, then 0 for each single-token batch.
        const llama_token token = llama_sampler_sample(sampler.get(), ctx.get(), batch.size() - 1);
        // llama_sampler_sample already tells the chain that the token was accepted.
        if (llama_vocab_is_eog(vocab, token)) break;
        // A character can be split over tokens, so its bytes wait in pending until it is complete.
        // If one token brings two bytes of a three-byte character and the next brings the third,
        // on_text sees all three at once.
        pending += token_to_piece(model, token);
        const size_t before = output.size();
        drain_utf8_prefix(pending, output);
        // The view points into output, which may move when it grows, so a callback that keeps the
        // text must copy it.
        if (on_text && output.size() > before) on_text(std::string_view(output).substr(before));
        if (j == remaining) break;
        batch.clear();
        auto added = batch.add(token, static_cast<llama_pos>(n_prompt + j), true);
        if (!added.ok()) return prefixed("batch add failed: ", added.error());
        if (int32_t rc = llama_decode(ctx.get(), batch.get()); rc != 0) {
            if (cancel.load()) break;  // broken off by the cancel: the text so far stands
            return inference_error("decode failed: " + llama::decode_error_text(rc));
        }
        ++j;
        // j is at least 1 here, which is why a max_tokens of 0 never matches. With 1, the loop
        // ends after one token.
        if (j == params.max_tokens) break;
    }
    // Output can stop in the middle of a character. The leftover bytes are converted and sent to
    // on_text as well, so the pieces joined together equal the returned text.
    if (!pending.empty()) {
        std::string rest = utf8_lossy(pending);
        if (on_text) on_text(rest);
        output += rest;
    }
    return output;
}

Result<std::string> generate_text(AiEngine& engine, std::string_view prompt, float temperature,
                                  std::uint32_t max_tokens, const std::atomic<bool>* own_cancel,
                                  const std::function<void(std::string_view)>& on_text) {
    const std::string sent = add_no_think_suffix(engine, prompt);
    QV_TRY_ASSIGN(std::string raw,
                  run_generation(engine, sent, GenerationParams{temperature, 0.95f, 0, max_tokens}, on_text,
                                 own_cancel));
    // Stripping waits for the whole text, because a tag can be spread over several pieces.
    return strip_think_tags(raw);
}

Result<std::vector<float>> embed_texts(AiEngine& engine, std::string_view text) {
    auto slot = engine.embedding_slot.lock();
    if (!slot) return inference_error("embedding lock poisoned");
    if (!**slot) return inference_error("no embedding model loaded");
    const LoadedModel& loaded = ***slot;
    llama_model* model = loaded.model.get();
    const std::uint32_t n_ctx = loaded.context_length;

    llama_context_params cparams = whole_window_params(n_ctx);
    // A non-causal model is only processed when the whole sequence fits one physical batch.
    cparams.n_ubatch = n_ctx;
    cparams.embeddings = true;
    cparams.pooling_type = LLAMA_POOLING_TYPE_MEAN;
    llama::Context ctx(llama_init_from_model(model, cparams));
    if (!ctx) return inference_error("embedding context failed: null reference from llama.cpp");

    auto tokens = llama::tokenize(model, text);
    if (!tokens.ok()) return prefixed("tokenize failed: ", tokens.error());
    if (tokens->empty()) return inference_error("nothing to embed");
    // Longer text is silently cut to its beginning: of 3,000 tokens in a window of 2,048, the last
    // 952 are dropped. This also keeps the tokens within the batch made below.
    if (tokens->size() > n_ctx) tokens->resize(n_ctx);

    llama::Batch batch(static_cast<int32_t>(n_ctx));
    QV_TRY_STATUS(decode_prompt(ctx.get(), batch, *tokens, "embedding decode failed: "));
    // Without pooling there is no vector for the sequence, so this case gets its own message
    // before the lookup.
    if (llama_pooling_type(ctx.get()) == LLAMA_POOLING_TYPE_NONE)
        return inference_error(
            "no embedding produced: Can't use sequence embeddings with a model supporting only "
            "LLAMA_POOLING_TYPE_NONE");
    const float* pooled = llama_get_embeddings_seq(ctx.get(), 0);
    if (!pooled)
        return inference_error("no embedding produced: Embeddings weren't enabled in the context options");

    // The pooled values belong to the context, which is freed on return, so they are copied out.
    std::vector<float> vector(pooled, pooled + llama_model_n_embd(model));
    double sum = 0;
    for (float v : vector)
        sum += static_cast<double>(v) * v;
    // A zero or non-finite sum leaves the values as they are instead of dividing by it. Otherwise
    // (3, 4) has the sum 25 and the norm 5, and becomes (0.6, 0.8).
    if (sum > 0 && std::isfinite(sum)) {
        const double norm = std::sqrt(sum);
        for (float& v : vector)
            v = static_cast<float>(v / norm);
    }
    return vector;
}

Status load_embedding_model(AiState& state, const std::string& path) {
    QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(state));
    {
        // The inner scope releases the slot before the slow file load begins.
        auto slot = engine->embedding_slot.lock();
        if (slot && **slot && (**slot)->id == kEmbeddingModelId) return ok_status();
    }
    auto model = llama::load_llama_model_file(path, llama::cpu_model_params());
    if (!model.ok())
        return inference_error(std::string("failed to load embedding model '") + kEmbeddingModelId +
                               "': " + model.error().message);
    const std::int64_t trained = llama_model_n_ctx_train(model->get());
    // A trained length of 8,192 becomes 2,048. The signed type lets zero or a negative count rise
    // to 512 instead of wrapping to a huge value.
    const auto context_length = static_cast<std::uint32_t>(std::clamp<std::int64_t>(trained, 512, 2048));
    auto slot = engine->embedding_slot.lock();
    if (!slot) return inference_error("embedding lock poisoned");
    // Measured before the next statement moves the model out of its result.
    const std::uint64_t longest = llama::longest_token_bytes(model->get());
    **slot = LoadedModel{kEmbeddingModelId, std::move(model).value(), context_length, longest};
    return ok_status();
}

}  // namespace quorvel
