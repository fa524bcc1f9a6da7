// The application's collaborators of an enrichment run: the Salesforce client announcing lapsed
// sessions, the chat model restored from the models folder, and the page fetcher for record addresses.
#pragma once

#include "enrichment/enrichment_run.h"
#include "inference/engine.h"

#include <memory>

namespace quorvel {

EnrichmentEnv default_enrichment_env(std::shared_ptr<AiState> state, const SalesforceEnv& salesforce,
                                     const AppHandle& app);

}  // namespace quorvel
