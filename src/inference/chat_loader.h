// Chat models into the engine: loading a downloaded file into the chat slot with a context sized from the
// machine's memory, remembering the choice in ".active-model", and restoring it after a restart.
#pragma once

#include "core/app_error.h"
#include "inference/engine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The largest context the memory left after the model and a 2 GiB reserve can cache, within 512-8,192;
// 8,192 when the cache costs nothing.
std::uint32_t chat_context_cap(std::uint64_t total_ram, std::uint64_t model_size,
                               std::uint64_t cost_per_token);

// Loads `path` into the chat slot under `id` ("failed to load model '{}': {}", "model lock poisoned").
// A failure leaves the slot as it was.
Status load_chat_model(AiEngine& engine, const std::string& id, const std::filesystem::path& path,
                       std::uint64_t total_ram);

// What loading reads from the machine; tests inject the memory.
struct ChatLoadEnv {
    std::function<std::uint64_t()> total_ram;
};
ChatLoadEnv system_chat_load_env();

// The command's steps: the id's file in `folder` (INFERENCE_ERROR "model '{}' is not downloaded" when
// missing or when the id would leave the folder), the load on the blocking pool, then the marker written
// (its failures ignored).
Status load_ai_model(AiState& state, const std::string& model_id, const std::filesystem::path& folder,
                     const ChatLoadEnv& env = system_chat_load_env());

// The loaded chat model's id; else the marker's model, loaded when its file is there; else nothing.
// Restores run one at a time, so two at once load the model once.
Result<std::optional<std::string>> restore_active_model(AiState& state,
                                                        const Result<std::filesystem::path>& folder,
                                                        const ChatLoadEnv& env = system_chat_load_env());

}  // namespace quorvel
