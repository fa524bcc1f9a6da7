// Chat model loading, the active-model marker and its restore.
#include "inference/chat_loader.h"

#include "core/file_write.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "inference/hardware.h"
#include "inference/model_paths.h"

#include <algorithm>

namespace quorvel {

namespace {

// Puts a chat model file into the engine's chat slot and keeps the choice on disk for the next
// start. The command and the restore share one path: the id becomes a file path,
// load_on_blocking_pool obtains the engine, and load_chat_model reads the file, sizes its context
// from total memory and swaps it in. load_ai_model writes the marker once its load has succeeded,
// and restore_active_model reads it back under a mutex.
constexpr std::uint64_t kReserve = 2147483648ull;

AppError not_downloaded(const std::string& id) {
    return make_app_error_owned(codes::kInference, "model '" + id + "' is not downloaded");
}

// Loads on the blocking pool, creating the engine there on first use.
Status load_on_blocking_pool(AiState& state, const std::string& id, const std::filesystem::path& path,
                             const ChatLoadEnv& env, const char* task_name) {
    // The task captures its arguments by reference, so they must stay alive until it has ended.
    auto loaded = Runtime::instance().run_blocking<Unit>(task_name, codes::kInference, [&]() -> Result<Unit> {
        QV_TRY_ASSIGN(auto engine, get_or_init_ai_engine(state));
        QV_TRY_STATUS(load_chat_model(*engine, id, path, env.total_ram()));
        return Unit{};
    });
    if (!loaded.ok()) return std::move(loaded).error();
    return ok_status();
}

}  // namespace

std::uint32_t chat_context_cap(std::uint64_t total_ram, std::uint64_t model_size,
                               std::uint64_t cost_per_token) {
    if (cost_per_token == 0) return 8192;
    // Both subtractions stop at zero, since unsigned values would otherwise wrap to a huge budget.
    // With 8 GiB in total, a 5 GiB model and 262,144 bytes per token, 1 GiB is left, which gives
    // 4,096 tokens.
    std::uint64_t left = total_ram > model_size ? total_ram - model_size : 0;
    left = left > kReserve ? left - kReserve : 0;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(left / cost_per_token, 512, 8192));
}

Status load_chat_model(AiEngine& engine, const std::string& id, const std::filesystem::path& path,
                       std::uint64_t total_ram) {
    // The file is read before the slot is touched, so the old chat model stays in place, and in
    // memory, until replace_chat_model swaps it out.
    auto model = llama::load_llama_model_file(path.string(), llama::cpu_model_params());
    if (!model.ok())
        return make_app_error_owned(codes::kInference,
                                    "failed to load model '" + id + "': " + model.error().message);
    const llama_model* m = model->get();
    // At least 1, because the next statement divides by it.
    const std::uint64_t heads = std::max<std::int32_t>(llama_model_n_head(m), 1);
    // Bytes the cache needs per token. With 4,096 embedding values, 32 heads, 8 key-value heads
    // and 32 layers this is 128 * 8 * 32 * 4 = 131,072. A zero or negative count makes the cost 0,
    // which chat_context_cap answers with 8,192.
    const std::uint64_t cost = static_cast<std::uint64_t>(std::max(llama_model_n_embd(m), 0)) / heads *
                               static_cast<std::uint64_t>(std::max(llama_model_n_head_kv(m), 0)) *
                               static_cast<std::uint64_t>(std::max(llama_model_n_layer(m), 0)) * 4;
    const std::uint32_t cap = chat_context_cap(total_ram, llama_model_size(m), cost);
    const auto trained = static_cast<std::uint64_t>(std::max(llama_model_n_ctx_train(m), 0));
    // The trained length is raised to 512 first and then held to the cap: 32,768 trained under a
    // cap of 4,096 gives 4,096, and an unknown length of 0 gives 512.
    const auto context_length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(trained, 512), cap));
    const std::uint64_t longest = llama::longest_token_bytes(m);
    return engine.replace_chat_model(LoadedModel{id, std::move(model).value(), context_length, longest});
}

ChatLoadEnv system_chat_load_env() {
    return ChatLoadEnv{[] { return total_ram_bytes(); }};
}

Status load_ai_model(AiState& state, const std::string& model_id, const std::filesystem::path& folder,
                     const ChatLoadEnv& env) {
    auto path = model_file_path(folder, model_id);
    // With an error code, exists reports a file system failure as false instead of throwing.
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) return not_downloaded(model_id);
    QV_TRY_STATUS(load_on_blocking_pool(state, model_id, *path, env, "model load"));
    // The marker only helps the next start; failing to write it never fails the load.
    (void)make_private_folder(folder);
    (void)write_file_atomically(folder / ".active-model", model_id);
    return ok_status();
}

Result<std::optional<std::string>> restore_active_model(AiState& state,
                                                        const Result<std::filesystem::path>& folder,
                                                        const ChatLoadEnv& env) {
    std::lock_guard serial(state.restore_mutex);
    // A model already loaded wins before the folder is looked at, so a failed folder result does
    // not hide it.
    if (auto engine = peek_ai_engine(state)) {
        if (auto id = loaded_chat_model_id(*engine)) return std::optional<std::string>(*id);
    }
    if (!folder.ok()) return std::optional<std::string>();
    auto marker = read_whole_file(folder.value() / ".active-model");
    if (marker.error || !utf8_valid(marker.bytes)) return std::optional<std::string>();
    const std::string id(trim_unicode_white_space(marker.bytes));
    if (id.empty()) return std::optional<std::string>();
    // The marker is read like the load command's argument: an id that would leave the folder is nothing.
    auto path = model_file_path(folder.value(), id);
    std::error_code ec;
    // A missing file is an ordinary empty answer here, while a file that is there but fails to
    // load is returned as an error.
    if (!path || !std::filesystem::exists(*path, ec)) return std::optional<std::string>();
    QV_TRY_STATUS(load_on_blocking_pool(state, id, *path, env, "model restore"));
    return std::optional<std::string>(id);
}

}  // namespace quorvel
