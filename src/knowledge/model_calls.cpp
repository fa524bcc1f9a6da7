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

}  // namespace quorvel
