// The application's collaborators of the knowledge commands: the embedding model made ready from the
// models folder and the model hub, the shared engine's embedder and draft model, the page fetcher for
// addresses the user typed, and the clock.
#pragma once

#include "core/events.h"
#include "inference/engine.h"
#include "knowledge/knowledge_add.h"
#include "knowledge/prospecting.h"

#include <memory>

namespace quorvel {

KnowledgeEnv default_knowledge_env(std::shared_ptr<AiState> state, const AppHandle& app);
ProspectingEnv default_prospecting_env(std::shared_ptr<AiState> state, const AppHandle& app);

}  // namespace quorvel
