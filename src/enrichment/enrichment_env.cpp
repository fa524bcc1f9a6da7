// The application's enrichment collaborators.
#include "enrichment/enrichment_env.h"

#include "inference/chat_loader.h"
#include "inference/model_paths.h"

namespace quorvel {

// Wires the application's collaborators into an EnrichmentEnv; settings not assigned here keep
// their defaults. Nothing is loaded yet: the model function restores the active model and obtains
// the engine when a run calls it, and it shares ownership of the AI state, which therefore
// outlives this call.
EnrichmentEnv default_enrichment_env(std::shared_ptr<AiState> state, const SalesforceEnv& salesforce,
                                     const AppHandle& app) {
    EnrichmentEnv env;
    env.salesforce = salesforce;
    env.app = app;
    env.read_page = record_page_reader();
    env.model = [state]() -> Result<EnrichmentModel> {
        QV_TRY_ASSIGN(auto restored, restore_active_model(*state, models_dir()));
        if (!restored) return make_app_error(codes::kValidation, kNoChatModelMessage);
        QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(*state));
        EnrichmentModel model;
        model.generate = engine_cancellable_generator(engine);
        return model;
    };
    return env;
}

}  // namespace quorvel
