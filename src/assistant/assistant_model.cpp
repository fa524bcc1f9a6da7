// The engine behind the assistant's model calls.
#include "assistant/assistant_model.h"

#include "inference/llama_handles.h"

namespace quorvel {

namespace {

AppError inference_error(std::string message) {
    return make_app_error_owned(codes::kInference, std::move(message));
}

// A limit of 0 produces nothing, yet the prompt is still checked against the loaded model as a run would.
Status check_prompt_only(AiEngine& engine, std::string_view prompt) {
    engine.cancel.store(false);
    auto slot = engine.chat_slot.lock();
    if (!slot) return inference_error("model lock poisoned");
    if (!**slot) return inference_error("no model loaded");
    const LoadedModel& loaded = ***slot;
    QV_TRY_STATUS(check_prompt_length(loaded, prompt));
    auto tokens = llama::tokenize(loaded.model.get(), prompt);
    if (!tokens.ok()) return inference_error("tokenize failed: " + tokens.error().message);
    if (tokens->size() >= loaded.context_length)
        return inference_error("prompt (" + std::to_string(tokens->size()) +
                               " tokens) exceeds context window (" + std::to_string(loaded.context_length) +
                               ")");
    return ok_status();
}

}  // namespace

AssistantModel engine_model(std::shared_ptr<AiEngine> engine) {
    AssistantModel model;
    model.generate = engine_generator(engine);
    model.stream = [engine](std::string_view prompt, const GenerationParams& params,
                            const TokenBytesSink& on_bytes) -> Status {
        if (params.max_tokens == 0) return check_prompt_only(*engine, prompt);
        auto text = run_generation(*engine, prompt, params, on_bytes);
        if (!text.ok()) return std::move(text).error();
        return ok_status();
    };
    model.cancelled = [engine] { return engine->cancel.load(); };
    model.check_length = [engine](std::string_view prompt) -> Status {
        auto slot = engine->chat_slot.lock();
        if (!slot) return inference_error("model lock poisoned");
        if (!**slot) return inference_error("no model loaded");
        return check_prompt_length(***slot, prompt);
    };
    return model;
}

AssistantModelSource engine_model_source(std::shared_ptr<AiState> state) {
    return [state]() -> Result<AssistantModel> {
        QV_TRY_ASSIGN(std::shared_ptr<AiEngine> engine, get_or_init_ai_engine(*state));
        return engine_model(std::move(engine));
    };
}

Result<SqlReply> ModelSqlWriter::write(const std::string& prompt) {
    QV_TRY_ASSIGN(std::string text, model_.generate(prompt, 0.0f, kSqlMaxTokens));
    // The generation cleared the flag when it began, so a set flag now means a cancel came during it.
    return SqlReply{std::move(text), model_.cancelled && model_.cancelled()};
}

}  // namespace quorvel
