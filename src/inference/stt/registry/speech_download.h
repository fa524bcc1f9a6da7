// Speech-model downloads: the chosen Whisper entry and then the voice detector, each listed file fetched
// from the model hub from byte 0 into its partial file, streamed to disk piece by piece, flushed to the
// disk and renamed only once complete. Files already on disk are skipped (a damaged one is set aside when
// it fails to load, and so fetched again). Progress goes out on "stt:download:progress".
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "core/http.h"
#include "inference/stt/registry/speech_models.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

struct SttDownloadEnv {
    std::string hub_base;  // model_hub_base_url() in the application; ends in "/"
    HttpStreamOptions http;
    AppHandle app;  // where progress and completion events go
};

// "{hub}{repo}/resolve/main/{listed name}", the listed name unchanged ("onnx/model.onnx" keeps its "/").
std::string stt_download_url(const std::string& hub_base, const SttModelEntry& entry,
                             const std::string& file);

// Fetches the missing files of one entry, watching `cancel`. Fails with IO_ERROR "failed to create STT
// model dir: {}", "failed to create {}: {}", "failed to write {}: {}", "failed to flush {}: {}",
// "failed to finalise {}: {}"; API_ERROR "Couldn't reach Hugging Face: {}", "Hugging Face responded {}
// for {}.", "Network error: {}" (a broken, stalled or short body, whose partial file stays); or
// VALIDATION_ERROR "Download cancelled.". The files finished before a failure stay in place.
Status download_stt_entry(const SttModelEntry& entry, const std::filesystem::path& models_folder,
                          std::atomic<bool>& cancel, const SttDownloadEnv& env);

// The whole download: the Whisper entry of `model_id` (the recommended one when absent; VALIDATION_ERROR
// "unknown voice model '{}'" for an id that is not a Whisper entry), then the voice detector. Clears
// `cancel` first; sends "stt:download:complete" with the Whisper id once both are on disk.
Status download_stt_models(const std::optional<std::string>& model_id,
                           const std::filesystem::path& models_folder, std::atomic<bool>& cancel,
                           const SttDownloadEnv& env);

}  // namespace quorvel
