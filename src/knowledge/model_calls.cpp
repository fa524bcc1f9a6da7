// The engine-backed embedder and generator.
#include "knowledge/model_calls.h"

namespace quorvel {

TextEmbedder engine_embedder(std::shared_ptr<AiEngine> engine) {
    return [engine = std::move(engine)](std::string_view text) { return embed_texts(*engine, text); };
}

TextGenerator engine_generator(std::shared_ptr<AiEngine> engine) {
    return
        [engine = std::move(engine)](std::string_view prompt, float temperature, std::uint32_t max_tokens) {
            return generate_text(*engine, prompt, temperature, max_tokens);
        };
}

CancellableGenerator engine_cancellable_generator(std::shared_ptr<AiEngine> engine) {
    return [engine = std::move(engine)](std::string_view prompt, float temperature, std::uint32_t max_tokens,
                                        const std::atomic<bool>& cancel) {
        return generate_text(*engine, prompt, temperature, max_tokens, &cancel);
    };
}

DraftModel engine_draft_model(std::shared_ptr<AiEngine> engine) {
    DraftModel model;
    model.begin = [engine] { engine->cancel.store(false); };
    // The engine's flag as the generation's own cancel: the generation does not clear it when it starts,
    // so a Stop that came since `begin` still counts.
    model.write = [engine](std::string_view prompt, float temperature, std::uint32_t max_tokens,
                           const TextSink& on_text) {
        return generate_text(*engine, prompt, temperature, max_tokens, &engine->cancel, on_text);
    };
    model.stopped = [engine] { return engine->cancel.load(); };
    return model;
}

}  // namespace quorvel
