// Making the embedding model ready: downloaded into the models folder on first use (without asking,
// resumable, progress on its "model:download:" event) and loaded into the engine's embedding slot, where
// it stays. Every knowledge add awaits it before its blocking work; searches await it first too.
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "inference/engine.h"

#include <filesystem>
#include <string>

namespace quorvel {

struct EmbeddingModelEnv {
    Result<std::filesystem::path> models_folder = std::filesystem::path();
    std::string hub_base;  // where a missing file is downloaded from
    AppHandle app;         // where download progress goes
};

// The application's models folder and model hub.
EmbeddingModelEnv default_embedding_model_env(const AppHandle& app);

// INFERENCE_ERROR "embedding model missing from catalogue", the models folder's IO_ERROR, the
// downloader's failures, INFERENCE_ERROR "embedding load task failed: {}" or the loader's failure. Two
// first calls at once share one download: the second waits for the first, as does a call made while the
// model is downloading from the Settings page. The download's cancel flag is its own, so cancelling a
// chat-model download never stops it.
Status ensure_embedding_model(AiState& state, const EmbeddingModelEnv& env);

}  // namespace quorvel
