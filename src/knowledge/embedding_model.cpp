// The embedding model's download-and-load.
#include "knowledge/embedding_model.h"

#include "core/private_files.h"
#include "core/runtime.h"
#include "inference/model_downloader.h"
#include "inference/model_hub.h"
#include "inference/model_paths.h"

#include <chrono>
#include <thread>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// Whether the file's metadata can be read.
bool file_present(const fs::path& path) {
    std::error_code ec;
    // An error while checking counts as absent.
    return fs::exists(path, ec) && !ec;
}

// Downloads the file unless it is there, taking the id's place among running downloads so a second
// caller waits for this one rather than sharing its partial file.
Status download_once(AiState& state, const fs::path& folder, const fs::path& file,
                     const EmbeddingModelEnv& env) {
    for (;;) {
        {
            // One lock covers both the file check and the claim, so two callers cannot both start
            // the download.
            std::lock_guard lock(state.downloads_mutex);
            // Checked again on each round: a waiter returns once the file exists, or claims the id
            // itself if the other download ended without one.
            if (file_present(file)) return ok_status();
            if (state.downloads_running.insert(kEmbeddingModelId).second) break;
        }
        // Sleeps with the mutex released, since the running download needs it to give up its
        // claim.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::atomic<bool> cancel{false};
    DownloadEnv download;
    download.hub_base = env.hub_base;
    download.app = env.app;
    // Runs without the mutex, so other users of the download set are not held up meanwhile.
    Status result = download_model_file(kEmbeddingModelId, folder, cancel, download);
    std::lock_guard lock(state.downloads_mutex);
    // The claim is removed after a failed result too; otherwise waiters would loop without end.
    state.downloads_running.erase(kEmbeddingModelId);
    return result;
}

}  // namespace

EmbeddingModelEnv default_embedding_model_env(const AppHandle& app) {
    return {models_dir(), model_hub_base_url(), app};
}

Status ensure_embedding_model(AiState& state, const EmbeddingModelEnv& env) {
    if (!find_catalogue_model(kEmbeddingModelId))
        return make_app_error(codes::kInference, "embedding model missing from catalogue");
    // A folder that could not be determined is carried in the environment as an error and reported
    // only here.
    if (!env.models_folder.ok()) return env.models_folder.error();
    const fs::path folder = *env.models_folder;
    (void)make_private_folder(folder);
    const fs::path file = folder / (std::string(kEmbeddingModelId) + ".gguf");
    QV_TRY_STATUS(download_once(state, folder, file, env));
    // The task holds its own copy of the path but only a reference to `state`, which must outlive
    // it.
    auto loaded = Runtime::instance().run_blocking<Unit>(
        "embedding load", codes::kInference, [&state, file]() -> Result<Unit> {
            QV_TRY_STATUS(load_embedding_model(state, file.string()));
            return Unit{};
        });
    if (!loaded.ok()) return std::move(loaded).error();
    return ok_status();
}

}  // namespace quorvel
