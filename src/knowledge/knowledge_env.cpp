// The application's knowledge collaborators.
#include "knowledge/knowledge_env.h"

#include "core/clock.h"
#include "knowledge/embedding_model.h"

namespace quorvel {

namespace {

std::function<Status()> ensure_model_of(std::shared_ptr<AiState> state, const AppHandle& app) {
    return [state, app]() { return ensure_embedding_model(*state, default_embedding_model_env(app)); };
}

}  // namespace

KnowledgeEnv default_knowledge_env(std::shared_ptr<AiState> state, const AppHandle& app) {
    KnowledgeEnv env;
    env.app = app;
    env.ensure_model = ensure_model_of(state, app);
    env.embedder = [state]() -> Result<TextEmbedder> {
        QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(*state));
        return engine_embedder(std::move(engine));
    };
    env.read_page = [](std::string_view address) {
        return fetch_page_text(address, AddressOrigin::typed_by_user);
    };
    env.now = now_unix_seconds;
    return env;
}

ProspectingEnv default_prospecting_env(std::shared_ptr<AiState> state, const AppHandle& app) {
    ProspectingEnv env;
    env.ensure_model = ensure_model_of(state, app);
    env.embedder = [state]() -> Result<TextEmbedder> {
        QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(*state));
        return engine_embedder(std::move(engine));
    };
    env.model = [state]() -> Result<DraftModel> {
        QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(*state));
        return engine_draft_model(std::move(engine));
    };
    return env;
}

}  // namespace quorvel
