// Model downloads: a catalogue model's file fetched from the model hub into "{id}.gguf.partial", resumed
// with a range request after an interruption, checked (a GGUF file; the catalogue's SHA-256 when it gives
// one), flushed to disk and only then renamed to "{id}.gguf". A resume sends If-Range with the validator
// (strong ETag, else Last-Modified) of the answer the partial came from, kept in
// "{id}.gguf.partial.validator": a file replaced on the hub arrives whole, never spliced; a partial with
// no validator starts again from byte 0. Progress goes out on "model:download:{id}" events.
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "core/http.h"
#include "inference/engine.h"
#include "inference/model_registry.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

struct DownloadProgress {
    std::string model_id;  // as requested, not sanitised
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};

nlohmann::ordered_json download_progress_to_json(const DownloadProgress& progress);
void emit_model_download_progress(const AppHandle& app, const DownloadProgress& progress);

// The entry's download_url, else "{hub}{repo}/resolve/main/{file}".
std::string model_download_url(const ModelCatalogEntry& entry, const std::string& hub_base);

struct DownloadEnv {
    ModelCatalogue catalogue = builtin_model_catalogue();
    std::string hub_base;  // model_hub_base_url() in the application
    HttpStreamOptions http;
    AppHandle app;  // where progress events go
};

// The download procedure into `folder`, watching `cancel` (cleared at the start). A 416 to the resume
// whose "bytes */{size}" is the partial's size means the partial holds the whole file: it is checked and
// finished without a body. A partial that does not fit the file served (another size on a 416, another
// strong ETag on a 206) is fetched again from byte 0, once. Fails with VALIDATION_ERROR "unknown model
// '{}'", API_ERROR "download request failed: {}", "download failed: {}" (any other status but 200, or 206
// answering the resume at another byte; a body that is not a GGUF file), "download stream error: {}",
// INFERENCE_ERROR "download cancelled", "sha256 mismatch (expected {}, got {})", or IO_ERROR for a file
// step. Only a checksum mismatch or a non-GGUF body deletes the partial file.
Status download_model_file(const std::string& model_id, const std::filesystem::path& folder,
                           std::atomic<bool>& cancel, const DownloadEnv& env);

// Why a download failed, in words a user acts on: "the download site could not be reached" (the request
// failed), "the download broke off" (the stream did), else "the download was refused ({message})". None
// for a failure that is not the network's (API_ERROR only): a cancel, a checksum, a file step.
std::optional<std::string> download_failure_words(const AppError& error);

// The catalogue's approximate size in words: "about 147 MB", "about 3.4 GB".
std::string approximate_size_words(std::uint64_t bytes);

// download_model_file with the state's cancel flag, refusing a second download of an id already running
// (VALIDATION_ERROR "model '{}' is already downloading").
Status download_ai_model(AiState& state, const std::string& model_id, const std::filesystem::path& folder,
                         const DownloadEnv& env);

}  // namespace quorvel
